// Translations of the updates section of the settings page: [Arabic, English, German, French].
MIVAK_I18N._addRows([
  ["الإصدار الحالي", "Current version", "Aktuelle Version", "Version actuelle"],
  ["اضغط فحص التحديثات علشان تعرف لو فيه إصدار أحدث", "Press Check for updates to see whether a newer version exists", "Klicken Sie auf Nach Updates suchen, um zu sehen, ob es eine neuere Version gibt", "Cliquez sur Rechercher des mises à jour pour savoir s’il existe une version plus récente"],
  ["🔄 فحص التحديثات", "🔄 Check for updates", "🔄 Nach Updates suchen", "🔄 Rechercher des mises à jour"],
  ["جاري الفحص…", "Checking…", "Wird geprüft…", "Vérification…"],
  ["🎉 فيه إصدار جديد", "🎉 A new version is available", "🎉 Eine neue Version ist verfügbar", "🎉 Une nouvelle version est disponible"],
  ["تحسينات وإصلاحات", "Improvements and fixes", "Verbesserungen und Korrekturen", "Améliorations et corrections"],
  ["تنزيل وتثبيت", "Download and install", "Herunterladen und installieren", "Télécharger et installer"],
  ["✅ انت على آخر إصدار", "✅ You have the latest version", "✅ Sie haben die neueste Version", "✅ Vous avez la dernière version"],
  ["سيتم تنزيل Setup الجديد والتحقق من SHA256 ثم تشغيله. متابعة؟", "The new setup will be downloaded, its SHA256 checked, and then started. Continue?", "Das neue Setup wird heruntergeladen, sein SHA256 geprüft und dann gestartet. Fortfahren?", "Le nouveau programme d’installation sera téléchargé, son SHA256 vérifié, puis lancé. Continuer ?"],
  ["جارٍ تنزيل التحديث...", "Downloading the update...", "Update wird heruntergeladen...", "Téléchargement de la mise à jour..."],
  ["تم تنزيل التحديث وتشغيل Setup. أكمل خطوات التثبيت.", "The update was downloaded and setup started. Finish the installation steps.", "Das Update wurde heruntergeladen und das Setup gestartet. Schließen Sie die Installationsschritte ab.", "La mise à jour a été téléchargée et l’installation lancée. Terminez les étapes d’installation."],
  ["لا يوجد تحديث أحدث", "No newer update", "Kein neueres Update", "Aucune mise à jour plus récente"],
  ["✅ تم تثبيت التحديث، والخدمة شغالة بالإصدار", "✅ The update was installed and the service is running version", "✅ Das Update wurde installiert, und der Dienst läuft mit Version", "✅ La mise à jour a été installée et le service fonctionne en version"],
  ["أعد تحميل الصفحة وسجّل دخول تاني.", "Reload the page and sign in again.", "Laden Sie die Seite neu und melden Sie sich erneut an.", "Rechargez la page et reconnectez-vous."],
  ["إعادة تحميل الصفحة", "Reload the page", "Seite neu laden", "Recharger la page"],
  ["❌ التحديث ما اتثبتش:", "❌ The update was not installed:", "❌ Das Update wurde nicht installiert:", "❌ La mise à jour n’a pas été installée :"],
  ["التفاصيل في سجل Setup في مجلد Logs جوه مجلد بيانات البرنامج.", "The details are in the setup’s log in the Logs folder of the program’s data folder.", "Die Einzelheiten stehen im Protokoll des Setups im Ordner Logs des Datenordners des Programms.", "Les détails se trouvent dans le journal de l’installation, dans le dossier Logs du dossier de données du programme."],
  ["ما اتعرفتش نتيجة التحديث: الإصدار الجديد لسه ما ردّش.", "The update’s outcome is not known: the new version has not answered yet.", "Das Ergebnis des Updates ist nicht bekannt: Die neue Version hat noch nicht geantwortet.", "Le résultat de la mise à jour est inconnu : la nouvelle version n’a pas encore répondu."],
  ["⏳ جارٍ تثبيت الإصدار", "⏳ Installing version", "⏳ Version wird installiert", "⏳ Installation de la version"],
  ["الخدمة بتتقفل وبتشتغل من جديد، ده طبيعي أثناء التثبيت. سيب الصفحة مفتوحة.", "The service is stopping and starting again, which is normal during the installation. Keep this page open.", "Der Dienst wird beendet und neu gestartet; das ist während der Installation normal. Lassen Sie diese Seite geöffnet.", "Le service s’arrête et redémarre, ce qui est normal pendant l’installation. Gardez cette page ouverte."],
  ["لو الكمبيوتر طلب كلمة سر المدير، اكتبها. الصفحة هتتابع لحد ما الإصدار الجديد يرد.", "If the computer asks for the administrator’s password, enter it. This page follows until the new version answers.", "Wenn der Computer nach dem Administratorkennwort fragt, geben Sie es ein. Diese Seite wartet, bis die neue Version antwortet.", "Si l’ordinateur demande le mot de passe de l’administrateur, saisissez-le. Cette page suit jusqu’à ce que la nouvelle version réponde."]
]);
