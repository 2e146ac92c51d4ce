// Request attachments, shared by the employee page and the admin page (each loads this
// before its own scripts). The API answers an attachment as { data: a data URL, name }.

// Hands the attachment of request `id` to the browser as a download, under its stored
// name or a made-up one; throws "attachment_not_found" when the answer holds no data.
function saveAttachment(answer, id) {
  if (!answer.data) throw new Error('attachment_not_found');
  const a = document.createElement('a');
  a.href = answer.data;
  a.download = answer.name || 'MIVAK_Attachment_' + id;
  document.body.appendChild(a);
  a.click();
  a.remove();
}
