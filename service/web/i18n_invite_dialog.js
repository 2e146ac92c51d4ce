// Translations of the employee invitation dialog: Arabic source, English, German, French.
MIVAK_I18N._addRows([
  ['تفعيل حساب الموظف', 'Employee account activation', 'Aktivierung des Mitarbeiterkontos', 'Activation du compte employé'],
  ['اسم الدخول:', 'Sign-in name:', 'Anmeldename:', 'Identifiant :'],
  ['الرابط يعمل مرة واحدة حتى', 'The link works once, until', 'Der Link funktioniert einmal, bis', 'Le lien fonctionne une fois, jusqu’au'],
  ['الموظف يختار كلمة المرور أول مرة يفتحه', 'the employee creates a password on first opening', 'der Mitarbeiter legt beim ersten Öffnen ein Passwort fest', 'l’employé crée son mot de passe à la première ouverture'],
  ['مشاركة', 'Share', 'Teilen', 'Partager'],
  ['نسخ الرابط', 'Copy link', 'Link kopieren', 'Copier le lien'],
  ['تم نسخ الرابط', 'Link copied', 'Link kopiert', 'Lien copié'],
  ['تعذر النسخ', 'Copying failed', 'Kopieren fehlgeschlagen', 'La copie a échoué'],
  ['رابط تفعيل حساب الموظف على MIVAK', 'MIVAK employee account activation link', 'MIVAK-Aktivierungslink für das Mitarbeiterkonto', 'Lien d’activation du compte employé MIVAK'],
  ['تعذر إنشاء QR', 'The QR code could not be made', 'Der QR-Code konnte nicht erstellt werden', 'Le code QR n’a pas pu être créé']
]);
