// Translations of the punch log tab: [Arabic, English, German, French].
MIVAK_I18N._addRows([
  ["بصمة إصبع", "Fingerprint", "Fingerabdruck", "Empreinte digitale"],
  ["كارت", "Card", "Karte", "Carte"],
  ["وجه", "Face", "Gesicht", "Visage"],
  ["موبايل", "Mobile", "Handy", "Mobile"],
  ["يدوي", "Manual", "Manuell", "Manuel"],
  ["جهاز", "Terminal", "Terminal", "Pointeuse"],
  ["رقم سري", "PIN", "PIN", "Code PIN"],
  ["خروج", "Out", "Gehen", "Sortie"],
  ["حركة", "Punch", "Buchung", "Pointage"],
  ["مفيش حركات في الفترة دي", "No punches in this period", "Keine Buchungen in diesem Zeitraum", "Aucun pointage sur cette période"],
  ["لو متوقع إن فيه بصمات، اسحب الحركات من جهاز البصمة من صفحة الفروع.", "If you expect punches, pull them from the terminal on the branches page.", "Wenn Sie Buchungen erwarten, holen Sie sie auf der Filialseite vom Terminal.", "Si vous attendez des pointages, récupérez-les depuis la pointeuse dans la page des agences."],
  ["فتح الفروع", "Open branches", "Filialen öffnen", "Ouvrir les agences"],
  ["الحركة", "Punch", "Buchung", "Pointage"],
  ["الطريقة", "Method", "Methode", "Méthode"],
  ["الجهاز / الموقع", "Terminal / location", "Terminal / Standort", "Pointeuse / lieu"],
  ["معروض أول ٨٠٠ حركة — صدّر Excel للكل", "Showing the first 800 punches — export to Excel for all", "Die ersten 800 Buchungen werden angezeigt — für alle nach Excel exportieren", "Affichage des 800 premiers pointages — exportez vers Excel pour tout voir"],
  ["حذف الحركة من قاعدة MIVAK المحلية فقط؟ لن يتم تعديل جهاز البصمة.", "Delete the punch from the local MIVAK database only? The terminal is not changed.", "Die Buchung nur aus der lokalen MIVAK-Datenbank löschen? Das Terminal wird nicht geändert.", "Supprimer le pointage de la base MIVAK locale seulement ? La pointeuse n’est pas modifiée."],
  ["سجل الحركات", "Punch log", "Buchungsprotokoll", "Journal des pointages"],
  ["اليوم", "Day", "Tag", "Jour"],
  ["الشهر ده", "This month", "Dieser Monat", "Ce mois-ci"]
]);
