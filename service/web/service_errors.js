// Labels of the codes the service answers from its lower layers (the database, backups,
// updates, the relay, the HTTP front end) and of the terminal adapter, beside the screens'
// own in app.js: every code the service can answer has one (e2e/error_labels_check.mjs).

// Codes built from a prefix and an HTTP status ("broker_poll_http_503"): the prefix's words,
// which errorLabel follows with the status and what it means.
const ERROR_PREFIX_LABELS = {
  broker_heartbeat_http_: 'خادم الوصول عن بعد رفض رسالة الاتصال',
  broker_poll_http_: 'خادم الوصول عن بعد رفض طلب استلام الطلبات',
  broker_response_http_: 'خادم الوصول عن بعد رفض استلام الرد',
  update_http_: 'خدمة التحديثات ردت بخطأ',
  update_download_http_: 'خادم التحديثات رفض تنزيل ملف Setup'
};

(function () {
  Object.assign(ERROR_LABELS, {
    // Requests, forms, records
    not_found: 'العنصر المطلوب مش موجود.',
    invalid_url: 'الرابط المكتوب مش سليم.',
    invalid_time: 'الوقت مش سليم.',
    invalid_year: 'السنة مش سليمة.',
    reason_required: 'اكتب سبب الرفض.',
    task_not_pending: 'المهمة دي اتاخد فيها قرار قبل كده.',
    range_too_large: 'الفترة طويلة أكتر من اللازم لتقرير واحد. اختار فترة أقصر.',
    invalid_date: 'التاريخ مش سليم. اكتبه بالشكل YYYY-MM-DD.',
    invalid_month: 'الشهر مش سليم. اكتبه بالشكل YYYY-MM.',
    invalid_utf8: 'النص فيه حروف مش مقروءة. اكتبه تاني.',
    text_too_long: 'النص أطول من المسموح.',
    control_characters: 'النص فيه رموز تحكم مش مسموحة (زي سطر جديد في اسم). امسحها واكتبه تاني.',
    username_taken: 'اسم المستخدم ده مستخدم لحساب تاني. اختار اسم تاني.',
    excel_too_many_shared_strings: 'الملف فيه نصوص أكتر من اللي تسعه قائمة موظفين. قسّمه على كذا ملف.',
    user_not_found: 'المستخدم مش موجود.',
    outside_branch_scope: 'حسابك مقصور على فرعه، وده خارج نطاقه.',
    department_list_failed: 'تعذر تحميل قائمة الأقسام.',
    department_summary_failed: 'تعذر تحميل ملخص الأقسام.',
    xlsx_sheet_missing: 'الملف مفيهوش ورقة الموظفين.',
    invalid_base64: 'الملف المبعوت مش سليم.',
    // Smart attendance
    invalid_setting: 'قيمة من الإعدادات مش سليمة.',
    invalid_location_mode: 'طريقة التحقق من الموقع مش سليمة.',
    invalid_liveness_trace: 'بيانات اختبار الحركة مش سليمة. جرّب تاني.',
    enrollment_photo_required: 'لازم صورة للوش مع التسجيل.',
    evidence_too_large: 'صورة الإثبات حجمها كبير.',
    invalid_evidence_image: 'صورة الإثبات مش سليمة.',
    geocoder_unavailable: 'خدمة البحث عن الأماكن مش متاحة دلوقتي. جرّب تاني بعد شوية.',
    // Terminals
    terminal_error: 'الجهاز أو برنامج الربط رجّع خطأ من عنده. جرّب تاني، ولو اتكرر اختبر الاتصال بالجهاز.',
    device_and_user_required: 'اختار الجهاز والموظف الأول.',
    finger_index_invalid: 'اختار صباع من الصوابع العشرة.',
    FINGER_INDEX_INVALID: 'اختار صباع من الصوابع العشرة.',
    DEVICE_USER_ID_REQUIRED: 'اكتب رقم الموظف على الجهاز.',
    device_users_not_returned: 'الجهاز قال إن عليه موظفين لكن ما بعتش بياناتهم. جرّب تاني.',
    CLEAR_ATTENDANCE_LOG_FAILED: 'تعذر مسح سجل الحركات من الجهاز.',
    UNKNOWN_ACTION: 'برنامج الربط مع الأجهزة ما يعرفش العملية دي.',
    TARGET_TIME_INVALID: 'الوقت المطلوب ضبطه على الجهاز مش سليم.',
    SET_DEVICE_TIME2_NOT_SUPPORTED_OR_FAILED: 'تعذر ضبط وقت الجهاز، أو الجهاز مش بيدعم ده.',
    SYNC_TIME_DISABLED_USE_SET_TIME: 'مزامنة الوقت مقفولة. استخدم ضبط الوقت بدلها.',
    GET_DEVICE_TIME_FAILED: 'تعذر قراءة وقت الجهاز.',
    CARD_ASSIGN_FAILED: 'تعذر تسجيل الكارت على الجهاز.',
    NEW_IP_REQUIRED: 'اكتب العنوان الجديد للجهاز.',
    SET_DEVICE_IP_FAILED_OR_NOT_SUPPORTED: 'تعذر تغيير عنوان الجهاز، أو الجهاز مش بيدعم ده.',
    RESTART_DEVICE_FAILED: 'تعذر إعادة تشغيل الجهاز.',
    PAYLOAD_MISSING: 'برنامج الربط مع الأجهزة ما استلمش بيانات العملية.',
    PAYLOAD_INVALID_JSON: 'بيانات العملية اللي وصلت لبرنامج الربط مع الأجهزة مش سليمة.',
    // Backups and restore
    backup_not_selected: 'اختار نسخة احتياطية الأول.',
    backup_not_a_file: 'النسخة الاحتياطية المختارة مش ملف.',
    backup_database_missing: 'النسخة الاحتياطية مفيهاش قاعدة بيانات.',
    backup_database_invalid: 'قاعدة البيانات اللي في النسخة الاحتياطية مش سليمة.',
    restore_source_missing: 'ملف النسخة الاحتياطية مش موجود.',
    restore_schema_failed: 'تعذر تحديث قاعدة البيانات المسترجعة للإصدار ده.',
    backup_database_damaged: 'قاعدة البيانات اللي في النسخة الاحتياطية تالفة، فما اتسترجعتش. قاعدة البيانات الحالية زي ما هي.',
    backup_not_this_system: 'الملف اللي في النسخة الاحتياطية مش قاعدة بيانات البرنامج ده، فما اتسترجعش. قاعدة البيانات الحالية زي ما هي.',
    backup_from_newer_version: 'النسخة الاحتياطية معمولة بإصدار أحدث من البرنامج. حدّث البرنامج الأول وبعدين استرجعها. قاعدة البيانات الحالية زي ما هي.',
    restore_undone: 'الاسترجاع ما كملش، فرجّعنا قاعدة البيانات زي ما كانت قبله.',
    restore_undo_failed: 'الاسترجاع ما كملش، وتعذر رجوع قاعدة البيانات القديمة. استرجع نسخة الأمان اللي اتعملت قبل الاسترجاع وكلّم الدعم.',
    restore_keep_failed: 'تعذر الاحتفاظ بقاعدة البيانات الحالية أثناء الاسترجاع، فالاسترجاع اتعمل بنسخ الصفحات.',
    backup_read_failed: 'تعذر قراءة قاعدة البيانات للنسخة الاحتياطية.',
    deflate_init_failed: 'تعذر ضغط النسخة الاحتياطية.',
    deflate_failed: 'تعذر ضغط النسخة الاحتياطية.',
    backup_not_run: 'النسخة الاحتياطية ما اتعملتش.',
    backup_size: 'تعذر قراءة حجم قاعدة البيانات للنسخة الاحتياطية.',
    backup_checkpoint_incomplete: 'قاعدة البيانات مشغولة، فالنسخة الاحتياطية اتعملت بالطريقة العادية.',
    restore_file_busy: 'قاعدة البيانات مفتوحة في برنامج تاني، فالاسترجاع اتعمل بنسخ الصفحات.',
    restore_rename_failed: 'تعذر وضع قاعدة البيانات المسترجعة مكان القديمة.',
    sqlite_connection_held: 'العملية دي لازم تستنى لحد ما القراءة الجارية تخلص.',
    restore_in_progress: 'فيه استرجاع شغال دلوقتي. استنى لحد ما يخلص وجرّب تاني بعد شوية.',
    safety_backup_failed: 'اتعمل الاسترجاع، بس نسخة الأمان من الوضع اللي قبله ما اتكتبتش (غالبًا المساحة خلصت). قاعدة البيانات القديمة محفوظة في فولدر البيانات، وهتتحول لنسخة أمان أول ما البرنامج يشتغل تاني بعد ما تفضّي مساحة.',
    disk_full: 'المساحة الفاضية على الجهاز مش كفاية. فضّي مساحة وجرّب تاني. قاعدة البيانات الحالية زي ما هي.',
    backup_write_failed: 'تعذر كتابة ملف النسخة الاحتياطية في فولدر النسخ الاحتياطية.',
    restore_write_failed: 'تعذر فك قاعدة البيانات من النسخة الاحتياطية على الجهاز، فما اتسترجعتش. قاعدة البيانات الحالية زي ما هي.',
    backup_file_unreadable: 'تعذر قراءة ملف النسخة الاحتياطية. قاعدة البيانات الحالية زي ما هي.',
    backup_not_a_zip: 'الملف المختار مش نسخة احتياطية من البرنامج. قاعدة البيانات الحالية زي ما هي.',
    scratch_folder_failed: 'تعذر عمل فولدر مؤقت للنسخة الاحتياطية أو الاسترجاع.',
    backup_name_taken: 'فيه نسخ احتياطية كتير اتعملت في نفس الثانية. جرّب تاني بعد شوية.',
    backup_failed: 'النسخة الاحتياطية ما اتعملتش. التفاصيل في سجل البرنامج.',
    restore_failed: 'الاسترجاع ما اتعملش. التفاصيل في سجل البرنامج.',
    row_count_changed: 'البيانات اتغيرت أثناء إرسالها. حمّل الصفحة تاني.',
    // Updates and the relay
    update_invalid_response: 'خادم التحديثات رد برد مش سليم.',
    update_url_not_allowed: 'عنوان التحديث مش مسموح.',
    update_file_metadata_missing: 'بيانات ملف التحديث ناقصة.',
    updates_folder_unsafe: 'فولدر التحديثات مش آمن، فالتحديث ما اتحملش.',
    data_folder_unsafe: 'فولدر من فولدرات البيانات اتحط مكانه اختصار أو فولدر مش تبعها، فالبرنامج رفض يشتغل فيه. بلّغ مسؤول الجهاز.',
    update_size_mismatch: 'حجم ملف Setup اللي اتنزل مش زي الحجم المعلن، فما اتشغلش.',
    update_sha256_mismatch: 'بصمة SHA256 لملف Setup اللي اتنزل مش مطابقة، فما اتشغلش.',
    update_download_not_saved: 'ملف Setup اتنزل بس ما اتحفظش في فولدر التحديثات جوه مجلد بيانات البرنامج: اتأكد من المساحة الفاضية على القرص ومن صلاحيات المجلد.',
    broker_url_not_allowed: 'عنوان خادم الوصول عن بعد مش مسموح.',
    broker_invalid_request: 'خادم الوصول عن بعد بعت طلب مش سليم.',
    curl_init_failed: 'تعذر بدء الاتصال بالإنترنت.',
    // Network failures of a call to an outside service (what libcurl reports, by kind)
    network_bad_address: 'عنوان الخادم مش سليم.',
    network_host_not_found: 'اسم الخادم مش معروف. اتأكد من الإنترنت وإعدادات الشبكة.',
    network_connect_failed: 'تعذر الوصول للخادم. اتأكد من الإنترنت، أو إن الخادم شغال.',
    network_secure_channel_failed: 'تعذر عمل اتصال آمن مع الخادم. اتأكد من تاريخ ووقت الكمبيوتر.',
    network_connection_lost: 'الاتصال بالخادم اتقطع قبل ما الرد يكمل. جرّب تاني.',
    network_failed: 'حصلت مشكلة في الشبكة أثناء الاتصال بالخادم.',
    sink_failed: 'تعذر حفظ البيانات اللي اتحملت.',
    cancelled: 'العملية اتلغت.',
    // The service itself
    internal_error: 'حصلت مشكلة داخلية في الخدمة. جرّب تاني.',
    no_answer: 'الخدمة ما ردّتش على الطلب ده. جرّب تاني.',
    bad_request: 'الطلب مش سليم.',
    payload_too_large: 'البيانات المبعوتة أكبر من المسموح.',
    uri_too_long: 'الطلب أطول من المسموح.',
    header_too_large: 'بيانات رأس الطلب أكبر من المسموح.',
    not_implemented: 'الخدمة ما بتنفذش نوع الطلب ده.',
    duplicate_host: 'الطلب فيه اسم الكمبيوتر مرتين.',
    invalid_content_length: 'طول البيانات المكتوب في الطلب مش سليم.',
    body_timeout: 'بيانات الطلب اتأخرت أكتر من اللازم. جرّب تاني.',
    range_not_satisfiable: 'الجزء المطلوب من الملف مش موجود.',
    invalid_host: 'الطلب جه باسم كمبيوتر مش مسموح. افتح البرنامج من http://127.0.0.1:61777.',
    json_unsupported_value: 'فيه قيمة في البيانات مينفعش تتعرض. كلّم الدعم.',
    sqlite_not_open: 'قاعدة البيانات مش مفتوحة. أعد تشغيل البرنامج.',
    sqlite_error: 'حصلت مشكلة في قاعدة البيانات. جرّب تاني، ولو اتكررت كلّم الدعم.',
    sqlite_write_lock_reentered: 'حصلت مشكلة داخلية في الكتابة على قاعدة البيانات. كلّم الدعم.',
    machine_key_unsafe: 'مفتاح حماية الأسرار على الكمبيوتر ده مش آمن. كلّم الدعم.',
    machine_key_invalid: 'مفتاح حماية الأسرار على الكمبيوتر ده تالف. كلّم الدعم.',
    machine_key_write_failed: 'تعذر حفظ مفتاح حماية الأسرار على الكمبيوتر ده.',
    random_failed: 'تعذر توليد رقم عشوائي آمن. جرّب تاني.',
    cipher_failed: 'تعذر تشفير البيانات. كلّم الدعم.',
    secret_unreadable: 'سر محفوظ مش ممكن يتقري على الكمبيوتر ده.',
    group_not_found: 'مجموعة مستخدمي البرنامج مش موجودة على الكمبيوتر.',
    bad_key: 'مفتاح الإعدادات في سجل النظام مش سليم.'
  });
})();

// Why an offered update was not taken, when the publisher's own answer is the cause: a
// signed setup address off the download origin, a download answered with a redirect.
(function () {
  Object.assign(ERROR_LABELS, {
    update_download_origin_not_allowed: 'التحديث موقّع، بس عنوان تنزيل ملف Setup مش على الموقع المسموح للتحديثات، فما اتنزلش.',
    update_download_redirected: 'خادم التحديثات حوّل تنزيل ملف Setup لعنوان تاني، والبرنامج ما بيتبعش التحويل: ملف Setup لازم ينزل من العنوان الموقّع نفسه.'
  });
})();

// Requests whose HTTP framing the front end refuses.
(function () {
  Object.assign(ERROR_LABELS, {
    invalid_header: 'رأس الطلب مكتوب بشكل مش سليم.',
    ambiguous_framing: 'الطلب فيه طول للبيانات وتقسيم لأجزاء مع بعض، ومش واضح فين بتخلص.',
    body_unreadable: 'بيانات الطلب مش ممكن تتقري.',
    invalid_multipart_body: 'الملفات المبعوتة في الطلب مش ممكن تتقري.'
  });
})();
