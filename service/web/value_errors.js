// Labels of the codes with which the service refuses a number outside its sane range
// (money, rates, shift minutes, terminal ids) when it is saved.
(function () {
  Object.assign(ERROR_LABELS, {
    invalid_base_salary: 'الراتب الأساسي لازم يكون رقم من صفر لحد مليار.',
    invalid_biometric_user_id: 'رقم جهاز البصمة لازم يكون 10 أرقام أو أقل: الأجهزة ما بتشيلش أطول من كده.',
    invalid_amount: 'المبلغ لازم يكون رقم في حدود مليار.',
    invalid_grace_minutes: 'دقايق السماح لازم تكون من 0 لحد 1440.',
    invalid_break_minutes: 'دقايق الاستراحة لازم تكون من 0 لحد 1440.',
    invalid_overtime_after_minutes: 'بداية الوقت الإضافي لازم تكون من 0 لحد 1440 دقيقة.',
    invalid_insurance_employee_rate: 'نسبة تأمين الموظف لازم تكون كسر من 0 لحد 1 (مثلاً 0.11).',
    invalid_insurance_min_wage: 'الحد الأدنى للأجر التأميني برّه الحدود المسموحة.',
    invalid_insurance_max_wage: 'الحد الأقصى للأجر التأميني برّه الحدود المسموحة.',
    invalid_tax_personal_exemption: 'الإعفاء الشخصي من الضريبة برّه الحدود المسموحة.',
    invalid_hr_hours_per_day: 'ساعات يوم الشغل لازم تكون من 0 لحد 24.',
    invalid_hr_late_grace_monthly: 'سماح التأخير الشهري برّه الحدود المسموحة.',
    invalid_hr_late_factor: 'معامل خصم التأخير لازم يكون من 0 لحد 100.',
    invalid_hr_overtime_rate: 'معامل الوقت الإضافي لازم يكون من 0 لحد 100.'
  });
})();
