// Labels of the codes with which the service refuses a number outside its sane range
// (money, rates, minutes, days, months, metres, seconds, terminal ids) when it is saved.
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
    invalid_hr_overtime_rate: 'معامل الوقت الإضافي لازم يكون من 0 لحد 100.',
    invalid_days: 'عدد الأيام لازم يكون من 0 لحد 366.',
    invalid_hours: 'عدد الساعات لازم يكون من 0 لحد 24.',
    invalid_entitled_days: 'أيام الإجازة المستحقة لازم تكون من 0 لحد 366.',
    invalid_carry_days: 'الأيام المرحّلة لازم تكون من 0 لحد 366.',
    invalid_months: 'عدد الشهور لازم يكون من 0 (من غير نهاية) لحد 600.',
    invalid_radius_m: 'نصف قطر الموقع برّه الحدود المسموحة.',
    invalid_required_accuracy_m: 'دقة الموقع المطلوبة برّه الحدود المسموحة.',
    invalid_max_accuracy_m: 'أقصى دقة للموقع برّه الحدود المسموحة.',
    invalid_location_max_spread_m: 'أقصى تباعد بين قراءات الموقع برّه الحدود المسموحة.',
    invalid_location_min_samples: 'عدد قراءات الموقع لازم يكون من 1 لحد 5: صفحة الموبايل ما بتستناش أكتر من 5.',
    invalid_challenge_seconds: 'مدة اختبار الحركة لازم تكون من 30 لحد 120 ثانية.',
    invalid_min_punch_interval_seconds: 'أقل وقت بين بصمتين لازم يكون من 0 لحد 86400 ثانية.',
    invalid_photo_retention_days: 'مدة الاحتفاظ بالصور لازم تكون من 0 لحد 3650 يوم.',
    invalid_face_distance_threshold: 'حد مطابقة الوش لازم يكون من 0 لحد 2.',
    invalid_hr_penalties: 'قائمة الجزاءات مش سليمة: كل جزاء له اسم وعدد أيام من 0 لحد 31.'
  });
})();
