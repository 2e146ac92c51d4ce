// Translations of the requests board: Arabic source, English, German, French.
MIVAK_I18N._addRows([
  ['بواسطة الموارد البشرية:', 'Filed by HR:', 'Von der Personalabteilung gestellt:', 'Déposée par les RH :'],
  ['بواسطة الموارد البشرية', 'Filed by HR', 'Von der Personalabteilung gestellt', 'Déposée par les RH'],
  ['الرصيد المتبقي:', 'Remaining balance:', 'Restsaldo:', 'Solde restant :'],
  ['يوم من', 'days of', 'Tage von', 'jours sur'],
  ['✓ موافقة', '✓ Approve', '✓ Genehmigen', '✓ Approuver'],
  ['✕ رفض', '✕ Reject', '✕ Ablehnen', '✕ Refuser'],
  ['+ طلب نيابة عن موظف', '+ Request on behalf of an employee', '+ Antrag für einen Mitarbeiter', '+ Demande pour un employé'],
  ['طلب نيابة عن موظف', 'Request on behalf of an employee', 'Antrag für einen Mitarbeiter', 'Demande pour un employé'],
  ['بحث بالاسم', 'Search by name', 'Nach Namen suchen', 'Rechercher par nom'],
  ['كل الأنواع', 'All types', 'Alle Arten', 'Tous les types'],
  ['لا توجد طلبات بعد', 'No requests yet', 'Noch keine Anträge', 'Aucune demande pour l’instant'],
  ['الموظفين بيقدموا الطلبات من تطبيق الموظف', 'Employees file their requests from the employee app', 'Mitarbeitende stellen Anträge in der Mitarbeiter-App', 'Les employés déposent leurs demandes depuis l’application employé'],
  ['ابعت رابط التطبيق', 'Send the app link', 'App-Link senden', 'Envoyer le lien de l’application'],
  ['في الانتظار', 'Waiting', 'Wartend', 'En attente'],
  ['موافق عليها', 'Approved', 'Genehmigt', 'Approuvées'],
  ['مرفوضة', 'Rejected', 'Abgelehnt', 'Refusées'],
  ['مفيش', 'None', 'Keine', 'Aucune'],
  ['سبب الرفض (مطلوب — هيوصل للموظف)', 'Reason for rejection (required — the employee will see it)', 'Ablehnungsgrund (Pflicht — der Mitarbeiter sieht ihn)', 'Motif du refus (obligatoire — l’employé le verra)'],
  ['لازم تكتب سبب الرفض', 'A reason for the rejection is required', 'Ein Ablehnungsgrund ist nötig', 'Un motif de refus est obligatoire'],
  ['تمت الموافقة، والموظف هيوصله إشعار في التطبيق', 'Approved; the employee is notified in the app', 'Genehmigt; der Mitarbeiter wird in der App benachrichtigt', 'Approuvée ; l’employé est prévenu dans l’application'],
  ['تم الرفض وإبلاغ الموظف', 'Rejected and the employee informed', 'Abgelehnt und der Mitarbeiter informiert', 'Refusée et l’employé informé'],
  ['تم فتح المرفق', 'Attachment opened', 'Anhang geöffnet', 'Pièce jointe ouverte'],
  ['تم تسجيل الطلب وهو الآن في الانتظار', 'The request was filed and now waits in the first column', 'Der Antrag wurde erfasst und wartet in der ersten Spalte', 'La demande est enregistrée et attend dans la première colonne'],
  ['لا توجد بيانات للتصدير', 'No data to export', 'Keine Daten zum Exportieren', 'Aucune donnée à exporter'],
  // The dialog of a request filed on an employee’s behalf
  ['نوع الطلب', 'Request type', 'Antragsart', 'Type de demande'],
  ['من تاريخ', 'From date', 'Ab Datum', 'Du'],
  ['إلى تاريخ', 'To date', 'Bis Datum', 'Au'],
  ['من الساعة', 'From time', 'Ab Uhrzeit', 'De l’heure'],
  ['إلى الساعة', 'To time', 'Bis Uhrzeit', 'À l’heure'],
  ['اتقدم:', 'Submitted:', 'Eingereicht:', 'Déposée :'],
  // The columns of the CSV export
  ['ملاحظة الإدارة', 'Management note', 'Notiz der Leitung', 'Note de la direction'],
  ['القرار بواسطة', 'Decided by', 'Entschieden von', 'Décidée par'],
  ['ملغي', 'Cancelled', 'Storniert', 'Annulé']
]);

// Who decided a request ("رفض" is also the reject button of the HR inbox): read inside
// an element marked `data-i18n-ctx="decided_by"`.
MIVAK_I18N._addRows([
  ['وافق', 'Approved by', 'Genehmigt von', 'Approuvé par'],
  ['رفض', 'Rejected by', 'Abgelehnt von', 'Refusé par']
], 'decided_by');
