// The departments dialog of the employees page: add, rename and delete departments, and
// put a group of employees into one department.

const dep = { rows: [], employees: [] };

async function depLoad() {
  const [d, e] = await Promise.all([api('/api/departments/list'), api('/api/employees/list')]);
  dep.rows = recRows(d.rows);
  dep.employees = recRows(e.rows);
  state.departments = dep.rows;
}

async function openDepartments() {
  try {
    await depLoad();
  } catch (e) {
    toast(e.message, true);
    return;
  }
  showModal('إدارة أقسام الشركة',
    '<div class="rec-add"><input id="depNewName" placeholder="اسم القسم الجديد">' +
    (has('employees.manage') ? '<button type="button" class="btn primary" onclick="addDepartment()">+ إضافة قسم</button>' : '') + '</div>' +
    '<div id="depCards" class="rec-cards"></div>' +
    '<div class="v62-card rec-assign"><h3>إضافة موظفين إلى قسم</h3>' +
    '<div class="filters"><label>القسم <select id="depTarget"></select></label>' +
    '<label>بحث في الموظفين <input id="depSearch" placeholder="اسم أو كود الموظف" oninput="renderDepEmployees()"></label></div>' +
    '<label class="rec-check"><input type="checkbox" id="depAll" checked onchange="depToggleAll(this.checked)"> <span>تحديد الكل</span></label>' +
    '<div id="depEmployees" class="rec-pick"></div>' +
    '<div class="modal-actions"><button type="button" class="btn primary" onclick="assignDepartment()">حفظ الموظفين في القسم</button></div></div>');
  $('modal').classList.add('wide');
  renderDepartments();
}

function renderDepartments() {
  const manage = has('employees.manage');
  $('depTarget').innerHTML = '<option value=""></option>' + dep.rows.filter((d) => Number(d.is_active) !== 0)
    .map((d) => '<option value="' + esc(d.id) + '" translate="no">' + esc(d.department) + '</option>').join('');
  $('depCards').innerHTML = dep.rows.length ? dep.rows.map((d, i) =>
    '<div class="v62-card rec-dep" data-i="' + i + '" onclick="depCardClicked(' + i + ')">' +
    '<b class="rec-dep-name">' + uiData(d.department) + '</b>' +
    '<span class="rec-dep-count"><b>' + esc(d.total_count || 0) + '</b> <small><span>' + esc(d.active_count || 0) + '</span><span> نشط</span></small></span>' +
    // Department names are the whole company's: the service renames and deletes none for a
    // scoped account, so it is offered neither.
    (manage && !userBranchScope() ? '<span class="rec-actions" onclick="event.stopPropagation()">' +
      '<button type="button" class="btn small" onclick="renameDepartment(' + i + ')">تعديل الاسم</button>' +
      '<button type="button" class="btn small danger" onclick="deleteDepartment(' + i + ')">حذف</button></span>' : '') +
    '</div>').join('') : '<div class="v62-empty"><p>لا توجد أقسام. أضف أول قسم من الأعلى.</p></div>';
  renderDepEmployees();
}

// Every rendering ticks every shown box again.
function renderDepEmployees() {
  const q = ($('depSearch').value || '').trim().toLowerCase();
  const shown = dep.employees.filter((r) => !q || [r.employee_code, r.name_ar, r.name_en, r.department]
    .some((x) => String(x || '').toLowerCase().includes(q)));
  $('depEmployees').innerHTML = shown.map((r) =>
    '<label class="rec-check"><input type="checkbox" checked value="' + esc(r.id) + '"> <span><b>' + uiData(r.employee_code) + ' — ' + uiData(r.name_ar || r.name_en || '') + '</b>' +
    '<small>' + uiData(r.department || uiText('بدون قسم')) + '</small></span></label>').join('');
  $('depAll').checked = true;
}

function depToggleAll(on) {
  document.querySelectorAll('#depEmployees input[type=checkbox]').forEach((c) => { c.checked = on; });
}

async function depRefresh() {
  try {
    await depLoad();
  } catch (e) {
    toast(e.message, true);
    return;
  }
  if ($('depCards')) renderDepartments();
  recReload('loadEmployees');
}

async function addDepartment() {
  const name = ($('depNewName').value || '').trim();
  if (!name) { toast('اكتب اسم القسم', true); return; }
  try {
    await api('/api/departments/save', 'POST', { id: 0, name });
    $('depNewName').value = '';
    toast('تم إضافة القسم');
    await depRefresh();
  } catch (e) {
    toast(e.message, true);
  }
}

async function renameDepartment(i) {
  const d = dep.rows[i];
  if (!d) return;
  const answer = prompt(uiText('اسم القسم الجديد'), d.department || '');
  if (answer === null) return;
  const name = answer.trim();
  if (!name) { toast('اكتب اسم القسم', true); return; }
  try {
    await api('/api/departments/save', 'POST', { id: d.id, name });
    toast('تم تعديل اسم القسم');
    await depRefresh();
  } catch (e) {
    toast(e.message, true);
  }
}

async function deleteDepartment(i) {
  const d = dep.rows[i];
  if (!d) return;
  let question = uiText('حذف قسم "') + d.department + uiText('"؟');
  if (Number(d.total_count) > 0) question += uiText(' سيتم نقل الموظفين الموجودين به إلى "بدون قسم".');
  if (!confirm(question)) return;
  try {
    await api('/api/departments/delete', 'POST', { id: d.id });
    toast('تم حذف القسم');
    await depRefresh();
  } catch (e) {
    toast(e.message, true);
  }
}

// The list route searches codes, names, phones and numbers, not the department column, so
// the page filters its list by the department itself.
function depCardClicked(i) {
  const d = dep.rows[i];
  if (!d) return;
  closeModal();
  const name = d.department === 'بدون قسم' ? '' : String(d.department || '');
  empFilterByDepartment(name);
}

async function assignDepartment() {
  const target = $('depTarget').value;
  if (!target) { toast('اختر القسم', true); return; }
  const ids = Array.from(document.querySelectorAll('#depEmployees input[type=checkbox]:checked')).map((c) => c.value);
  if (!ids.length) { toast('اختر موظفًا واحدًا على الأقل', true); return; }
  try {
    const j = await api('/api/departments/assign', 'POST', { department_id: target, employee_ids: ids.join(',') });
    toast(uiJoin('تم إضافة ', Number(j.updated) || 0, ' موظف للقسم'));
    await depRefresh();
  } catch (e) {
    toast(e.message, true);
  }
}
