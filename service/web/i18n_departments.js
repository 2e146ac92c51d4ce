// Translations of the departments dialog: [Arabic, English, German, French].
MIVAK_I18N._addRows([
  ["إدارة أقسام الشركة", "Company departments", "Abteilungen des Unternehmens", "Services de l’entreprise"],
  ["اسم القسم الجديد", "Name of the new department", "Name der neuen Abteilung", "Nom du nouveau service"],
  ["+ إضافة قسم", "+ Add department", "+ Abteilung hinzufügen", "+ Ajouter un service"],
  ["إضافة موظفين إلى قسم", "Add employees to a department", "Mitarbeiter einer Abteilung zuordnen", "Ajouter des employés à un service"],
  ["اسم أو كود الموظف", "Employee name or code", "Name oder Code des Mitarbeiters", "Nom ou code de l’employé"],
  ["بحث في الموظفين", "Search employees", "Mitarbeiter suchen", "Rechercher des employés"],
  ["حفظ الموظفين في القسم", "Save the employees in the department", "Mitarbeiter in der Abteilung speichern", "Enregistrer les employés dans le service"],
  ["تعديل الاسم", "Rename", "Umbenennen", "Renommer"],
  ["لا توجد أقسام. أضف أول قسم من الأعلى.", "No departments yet. Add the first one above.", "Noch keine Abteilungen. Fügen Sie oben die erste hinzu.", "Aucun service pour l’instant. Ajoutez le premier ci-dessus."],
  ["اكتب اسم القسم", "Enter the department name", "Geben Sie den Abteilungsnamen ein", "Saisissez le nom du service"],
  ["تم إضافة القسم", "Department added", "Abteilung hinzugefügt", "Service ajouté"],
  ["تم تعديل اسم القسم", "Department renamed", "Abteilung umbenannt", "Service renommé"],
  ["حذف قسم \"", "Delete the department \"", "Die Abteilung „", "Supprimer le service « "],
  ["\"؟", "\"?", "“ löschen?", " » ?"],
  ["سيتم نقل الموظفين الموجودين به إلى \"بدون قسم\".", "Its employees will be moved to \"No department\".", "Ihre Mitarbeiter werden nach „Ohne Abteilung“ verschoben.", "Ses employés passeront dans « Sans service »."],
  ["تم حذف القسم", "Department deleted", "Abteilung gelöscht", "Service supprimé"],
  ["اختر القسم", "Choose the department", "Wählen Sie die Abteilung", "Choisissez le service"],
  ["تم إضافة", "Added", "Hinzugefügt:", "Ajoutés :"],
  ["موظف للقسم", "employees to the department", "Mitarbeiter zur Abteilung", "employés au service"]
]);
