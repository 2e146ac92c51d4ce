// Translations of the dashboard: rows of [Arabic, English, German, French].
MIVAK_I18N._addRows([
  ["إضافة موظف", "Add employee", "Mitarbeiter hinzufügen", "Ajouter un employé"],
  ["التقرير اليومي", "Daily report", "Tagesbericht", "Rapport journalier"],
  ["نسخة احتياطية دلوقتي", "Back up now", "Jetzt sichern", "Sauvegarder maintenant"],
  ["مزامنة كل الأجهزة", "Sync all terminals", "Alle Terminals synchronisieren", "Synchroniser toutes les pointeuses"],
  ["إجراءات سريعة", "Quick actions", "Schnellaktionen", "Actions rapides"],
  ["تم عمل نسخة احتياطية", "Backup created", "Sicherung erstellt", "Sauvegarde créée"],
  ["إجمالي الفروع", "Total branches", "Filialen gesamt", "Total des agences"],
  ["إجمالي الموظفين", "Total employees", "Mitarbeiter gesamt", "Total des employés"],
  ["حاضر دلوقتي", "Present now", "Jetzt anwesend", "Présents maintenant"],
  ["غايب", "Absent", "Abwesend", "Absent"],
  ["متأخر النهارده", "Late today", "Heute verspätet", "En retard aujourd’hui"],
  ["أجهزة متصلة", "Terminals online", "Terminals online", "Pointeuses en ligne"],
  ["لا توجد حركات حتى الآن", "No punches yet", "Noch keine Buchungen", "Aucun pointage pour l’instant"],
  ["في هذا الفرع", "in this branch", "in dieser Filiale", "dans cette agence"],
  ["آخر الحركات", "Latest punches", "Letzte Buchungen", "Derniers pointages"],
  ["حركة اليوم", "punches today", "Buchungen heute", "pointages aujourd’hui"],
  ["⬆️ التحليلات محتاجة تحديث برنامج الشركة", "⬆️ The analytics need an update of the company program", "⬆️ Die Analysen brauchen ein Update des Firmenprogramms", "⬆️ Les analyses nécessitent une mise à jour du programme de l’entreprise"],
  ["حدّث برنامج الشركة لإصدار 6.1.0 أو أحدث علشان تظهر التحليلات.", "Update the company program to version 6.1.0 or later to see the analytics.", "Aktualisieren Sie das Firmenprogramm auf Version 6.1.0 oder neuer, um die Analysen zu sehen.", "Mettez à jour le programme de l’entreprise en version 6.1.0 ou ultérieure pour voir les analyses."],
  ["الحضور", "Attendance", "Anwesenheit", "Présence"],
  ["موظف نشط", "active employees", "aktive Mitarbeiter", "employés actifs"],
  ["متوسط الحضور", "Average attendance", "Durchschnittliche Anwesenheit", "Présence moyenne"],
  ["ساعات إضافية", "Overtime hours", "Überstunden", "Heures supplémentaires"],
  ["ساعات التأخير", "Late hours", "Verspätungsstunden", "Heures de retard"],
  ["ساعات الانصراف المبكر", "Early-leave hours", "Stunden früher Gehen", "Heures de départ anticipé"],
  ["لسه مفيش حركات في آخر 30 يوم", "No punches in the last 30 days yet", "In den letzten 30 Tagen noch keine Buchungen", "Aucun pointage ces 30 derniers jours"],
  ["لا توجد بيانات كافية", "Not enough data", "Nicht genug Daten", "Pas assez de données"],
  ["مرة", "times", "Mal", "fois"],
  ["📈 تحليلات آخر 30 يوم", "📈 Analytics of the last 30 days", "📈 Analysen der letzten 30 Tage", "📈 Analyses des 30 derniers jours"],
  ["نسبة الحضور اليومية", "Daily attendance rate", "Tägliche Anwesenheitsquote", "Taux de présence quotidien"],
  ["الحضور حسب أيام الأسبوع", "Attendance by weekday", "Anwesenheit nach Wochentag", "Présence par jour de la semaine"],
  ["مواعيد الوصول", "Arrival times", "Ankunftszeiten", "Heures d’arrivée"],
  ["الحضور حسب القسم", "Attendance by department", "Anwesenheit nach Abteilung", "Présence par service"],
  ["الأكثر تأخيرًا", "Most late", "Am häufigsten verspätet", "Les plus en retard"],
  ["👏 مفيش تأخير في آخر 30 يوم", "👏 No lateness in the last 30 days", "👏 Keine Verspätungen in den letzten 30 Tagen", "👏 Aucun retard ces 30 derniers jours"],
  ["الفرع", "Branch", "Filiale", "Agence"],
  ["كل الفروع", "All branches", "Alle Filialen", "Toutes les agences"],
  ["سحب الحركات", "Pull punches", "Buchungen abrufen", "Récupérer les pointages"],
  ["شاشة الأجهزة مش متاحة", "The terminal screen is not available", "Die Terminalansicht ist nicht verfügbar", "L’écran des pointeuses n’est pas disponible"],
  ["من", "From", "Von", "Du"],
  ["إلى", "To", "Bis", "Au"],
  ["د", "min", "Min.", "min"],
  ["س", "h", "Std.", "h"]
]);

// "إلى" inside the range line ("من ... إلى ..."), where it goes on the sentence instead of
// starting a label.
MIVAK_I18N._addRows([
  ["إلى", "to", "bis", "au"]
], 'range_to');
