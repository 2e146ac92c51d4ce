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

// Labels of the codes with which the service refuses a time, a date, a kind, a switch or a
// setting that is not what its field holds.
(function () {
  Object.assign(ERROR_LABELS, {
    invalid_start_time: 'بداية الدوام لازم تكون وقت من 00:00 لحد 23:59.',
    invalid_end_time: 'نهاية الدوام لازم تكون وقت من 00:00 لحد 23:59.',
    invalid_work_days: 'أيام الشغل لازم تكون أرقام أيام الأسبوع من 0 (الأحد) لحد 6 (السبت).',
    invalid_hr_weekend_days: 'أيام الراحة لازم تكون أيام من أيام الأسبوع.',
    invalid_is_active: 'الحالة لازم تكون مفعّل أو موقوف (1 أو 0).',
    invalid_payroll_egypt_rules: 'مفتاح قواعد التأمينات والضرائب لازم يكون شغال أو مقفول.',
    invalid_hr_absence_deduction: 'مفتاح خصم الغياب لازم يكون شغال أو مقفول.',
    invalid_hr_late_deduction: 'مفتاح خصم التأخير لازم يكون شغال أو مقفول.',
    invalid_hr_overtime_pay: 'مفتاح صرف الوقت الإضافي لازم يكون شغال أو مقفول.',
    invalid_hr_martyrs_fund: 'مفتاح صندوق الشهداء لازم يكون شغال أو مقفول.',
    invalid_hr_half_day: 'مفتاح نص اليوم لازم يكون شغال أو مقفول.',
    invalid_hr_leave_unpaid: 'مفتاح الإجازة بدون مرتب لازم يكون شغال أو مقفول.',
    invalid_auto_device_sync_enabled: 'مفتاح المزامنة التلقائية لازم يكون شغال أو مقفول.',
    invalid_startup_sync_enabled: 'مفتاح المزامنة عند التشغيل لازم يكون شغال أو مقفول.',
    invalid_hr_leave_annual: 'أيام الإجازة السنوية لازم تكون من 0 لحد 366.',
    invalid_hr_leave_casual: 'أيام الإجازة العارضة لازم تكون من 0 لحد 366.',
    invalid_hr_leave_sick: 'أيام الإجازة المرضية لازم تكون من 0 لحد 366.',
    invalid_hr_leave_maternity: 'أيام إجازة الوضع لازم تكون من 0 لحد 366.',
    invalid_hr_leave_hajj: 'أيام إجازة الحج لازم تكون من 0 لحد 366.',
    invalid_hr_leave_bereavement: 'أيام إجازة الوفاة لازم تكون من 0 لحد 366.',
    invalid_hr_leave_carryover: 'أيام ترحيل الرصيد لازم تكون من 0 لحد 366.',
    invalid_hr_payday: 'يوم صرف المرتب لازم يكون رقم صحيح من 0 لحد 31.',
    invalid_expected_work_days: 'أيام العمل في الشهر لازم تكون رقم صحيح من 0 (من التقويم) لحد 31.',
    invalid_hr_discipline_bonus: 'حافز الانضباط برّه الحدود المسموحة.',
    invalid_hr_allow_transport: 'بدل الانتقال برّه الحدود المسموحة.',
    invalid_hr_allow_housing: 'بدل السكن برّه الحدود المسموحة.',
    invalid_hr_allow_meal: 'بدل الوجبات برّه الحدود المسموحة.',
    invalid_hr_medical_insurance: 'التأمين الطبي برّه الحدود المسموحة.',
    invalid_hr_night_ot_rate: 'معامل الإضافي بالليل لازم يكون من 0 لحد 100.',
    invalid_hr_holiday_ot_rate: 'معامل الإضافي في الإجازات لازم يكون من 0 لحد 100.',
    invalid_hr_probation_months: 'فترة الاختبار لازم تكون عدد شهور صحيح من 0 لحد 600.',
    invalid_backup_interval_days: 'فترة النسخ التلقائي لازم تكون عدد أيام صحيح من 0 (الافتراضي) لحد 3650.',
    invalid_device_sync_interval_seconds: 'فترة المزامنة مع الأجهزة لازم تكون عدد ثواني صحيح في حدود عشر سنين.',
    invalid_employee_invite_hours: 'مدة الدعوة لازم تكون عدد ساعات صحيح من 0 (الافتراضي) لحد 168.',
    invalid_punch_type: 'نوع الحركة لازم يكون دخول أو خروج أو خروج استراحة أو رجوع استراحة.',
    invalid_kind: 'نوع الإجازة لازم يكون رسمية أو إجازة شركة أو إجازة فرع.',
    invalid_branch: 'الفرع ده مش موجود عند الشركة.'
  });
})();
