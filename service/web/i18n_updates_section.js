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
  ["لا يوجد تحديث أحدث", "No newer update", "Kein neueres Update", "Aucune mise à jour plus récente"]
]);
