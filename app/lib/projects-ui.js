// The project screens: the projects page, one project's detail page with
// its form, knowledge files and chats, the project chip of the title bar and
// the dialog that moves a chat into or out of a project. The records' rules
// are OrvixLib.projects; the main script hands in its shared services once.
(function () {
  'use strict';

  const Lib = () => self.OrvixLib || {};
  const NOT_TEXT = 'Dự án chỉ nhận tệp văn bản hoặc code. Ảnh chưa được hỗ trợ.';

  let deps = null;
  // The project shown on the detail page; lives only here.
  let openId = '';

  const $ = (selector) => document.querySelector(selector);
  const icon = (name) => Lib().icon(name);

  function projectById(id) {
    return id ? deps.state.projects.find((p) => p && p.id === id) : undefined;
  }
  function chatsOf(projectId) {
    return deps.state.chats.filter((c) => c && c.projectId === projectId && deps.hasMessages(c) && !c.temporary).sort(deps.byNewest);
  }
  // A changed record takes the old one's place in the list.
  function replace(project) {
    const list = deps.state.projects;
    const at = list.findIndex((p) => p && p.id === project.id);
    if (at >= 0) list[at] = project;
    return project;
  }

  // ---- projects page --------------------------------------------------------

  function card(project) {
    const { el, iconButton } = deps;
    const box = el('div', 'assistant-card project-card');
    const badge = el('span', 'assistant-icon');
    badge.appendChild(icon('folder'));
    const files = Array.isArray(project.files) ? project.files.length : 0;
    const meta = [project.description, files + ' tài liệu · ' + chatsOf(project.id).length + ' hội thoại']
      .filter(Boolean).join(' · ');
    const actions = el('div', 'assistant-actions');
    const openButton = el('button', 'outline-button', 'Mở');
    openButton.type = 'button';
    openButton.setAttribute('aria-label', 'Mở dự án ' + project.name);
    openButton.addEventListener('click', () => openProject(project.id));
    actions.append(openButton, iconButton('trash', 'Xóa dự án ' + project.name, () => removeProject(project.id)));
    box.append(badge, el('h3', 'project-card-name', project.name), el('p', 'project-card-meta', meta), actions);
    return box;
  }

  function renderList() {
    if (!deps) return;
    const list = deps.state.projects.filter(Boolean).slice().sort(deps.byNewest);
    $('#project-grid').replaceChildren(...list.map(card));
    $('#project-empty').hidden = list.length > 0;
  }

  async function newProject() {
    const name = await deps.ask('Tên dự án', '', 'Nhập tên dự án.');
    if (!name) return;
    let project;
    try {
      project = Lib().projects.create({ id: deps.uid('proj'), name });
    } catch (err) {
      deps.showToast(deps.errorText(err));
      return;
    }
    deps.state.projects.unshift(project);
    deps.save.projects(project);
    openProject(project.id);
    deps.showToast('Đã tạo dự án.');
  }

  async function removeProject(id) {
    const project = projectById(id);
    if (!project) return;
    const ok = await deps.confirmBox('Xóa dự án?', '"' + project.name
      + '" và tài liệu của dự án sẽ bị xóa. Hội thoại trong dự án được giữ lại nhưng không còn thuộc dự án.', 'Xóa');
    if (!ok) return;
    // The chats stay, outside any project, in the place they had.
    for (const chat of deps.state.chats) if (chat && chat.projectId === id) delete chat.projectId;
    deps.state.projects = deps.state.projects.filter((p) => p !== project);
    if (openId === id) openId = '';
    deps.save.projects();
    deps.save.chats();
    deps.go('projects');
    deps.showToast('Đã xóa dự án.');
  }

  // ---- detail page ------------------------------------------------------------

  function openProject(id) {
    openId = id;
    deps.go('project');
    const title = $('#project-title');
    if (title) title.focus();
  }

  function fileRow(file) {
    const { el, iconButton } = deps;
    const row = el('li');
    row.append(icon('file'));
    const name = el('span', 'file-name', file.name);
    name.title = file.name;
    row.append(name, el('span', 'file-size', Lib().projects.formatKB(file.size)),
      iconButton('x', 'Gỡ tệp ' + file.name, () => removeFile(file.id)));
    return row;
  }

  function renderFiles(project) {
    const P = Lib().projects;
    const files = Array.isArray(project.files) ? project.files : [];
    $('#project-meter').textContent = 'Đã dùng ' + P.formatKB(P.knowledgeSize(files)) + ' / 400 KB';
    $('#project-files').replaceChildren(...files.map(fileRow));
    $('#project-files-empty').hidden = files.length > 0;
  }

  function chatRow(chat) {
    const { el } = deps;
    const row = el('div', 'chat-row project-chat-row');
    const main = el('div', 'chat-row-main');
    const title = el('button', 'chat-row-title', chat.title);
    title.type = 'button';
    title.title = chat.title;
    title.addEventListener('click', () => deps.openChat(chat.id));
    main.append(title, el('div', 'chat-row-meta', chat.messages.length + ' tin nhắn · ' + deps.relativeTime(chat.updatedAt)));
    row.appendChild(main);
    return row;
  }

  function renderDetail() {
    if (!deps) return;
    const project = projectById(openId);
    if (!project) {
      openId = '';
      deps.go('projects');
      return;
    }
    const side = $('.side-item[data-view="projects"]');
    if (side) side.classList.add('active');
    $('#project-title').textContent = project.name;
    $('#project-name').value = project.name;
    $('#project-desc').value = project.description || '';
    $('#project-instructions').value = project.instructions || '';
    deps.clearFieldErrors($('#project-form'), $('#project-error'));
    renderFiles(project);
    const chats = chatsOf(project.id);
    $('#project-chats').replaceChildren(...chats.map(chatRow));
    $('#project-chats-empty').hidden = chats.length > 0;
  }

  // The only refusal is a blank name; it is said under the name field.
  function saveForm(event) {
    event.preventDefault();
    const project = projectById(openId);
    if (!project) return;
    const line = $('#project-error');
    deps.clearFieldErrors($('#project-form'), line);
    let next;
    try {
      next = Lib().projects.update(project, {
        name: $('#project-name').value,
        description: $('#project-desc').value,
        instructions: $('#project-instructions').value,
      });
    } catch (err) {
      deps.fieldError($('#project-name'), line, deps.errorText(err));
      return;
    }
    replace(next);
    deps.save.projects(next);
    $('#project-title').textContent = next.name;
    $('#project-name').value = next.name;
    $('#project-desc').value = next.description;
    $('#project-instructions').value = next.instructions;
    deps.renderTitle();
    deps.showToast('Đã lưu dự án.');
  }

  // Each file on its own: one that fails is left out and the rest are still
  // added; the project is saved once at the end. One message says what was
  // added and what was left out and why: toasts one after another would
  // each replace the last within milliseconds.
  async function addFiles(files) {
    const id = openId;
    const read = Lib().readAttachment;
    let added = 0;
    const skipped = [];
    for (const file of Array.from(files || [])) {
      try {
        const record = await read(file);
        if (!record || record.kind !== 'text') throw Object.assign(new Error(NOT_TEXT), { reason: 'ảnh' });
        // The page may have changed while the file was read.
        const project = projectById(id);
        if (!project) return;
        replace(Lib().projects.addFile(project, { name: record.name, text: record.text }, { id: deps.uid('kb') }));
        added += 1;
      } catch (err) {
        skipped.push({ name: file && file.name, error: err });
      }
    }
    const project = projectById(id);
    if (!project) return;
    if (added) {
      deps.save.projects(project);
      if (openId === id && deps.state.view === 'project') renderFiles(project);
    }
    if (!skipped.length) {
      if (added) deps.showToast('Đã thêm ' + added + ' tài liệu vào dự án.');
    } else if (!added && skipped.length === 1) {
      deps.showToast(deps.errorText(skipped[0].error));
    } else {
      deps.showToast((added ? 'Đã thêm ' + added + ' tài liệu' : 'Không thêm được tài liệu nào')
        + '; bỏ qua ' + skipped.length + ': ' + Lib().skippedList(skipped) + '.');
    }
  }

  function removeFile(fileId) {
    const project = projectById(openId);
    if (!project) return;
    const next = replace(Lib().projects.removeFile(project, fileId));
    deps.save.projects(next);
    renderFiles(next);
  }

  // ---- title chip and move dialog ----------------------------------------------

  function renderChip() {
    if (!deps) return;
    const chip = $('#project-chip');
    if (!chip) return;
    const chat = deps.currentChat();
    const project = deps.state.view === 'chat' && chat ? projectById(chat.projectId) : undefined;
    chip.hidden = !project;
    if (!project) {
      chip.replaceChildren();
      delete chip.dataset.project;
      return;
    }
    chip.dataset.project = project.id;
    chip.title = 'Mở dự án ' + project.name;
    chip.replaceChildren(icon('folder'), deps.el('span', null, project.name));
  }

  function radio(value, label, checked) {
    const row = deps.el('label');
    const input = document.createElement('input');
    input.type = 'radio';
    input.name = 'move-project';
    input.value = value;
    input.checked = checked;
    row.append(input, deps.el('span', null, label));
    return row;
  }

  function openMove() {
    deps.closePopovers();
    const chat = deps.currentChat();
    if (!chat) return;
    const current = projectById(chat.projectId) ? chat.projectId : '';
    const options = [radio('', 'Không thuộc dự án', current === '')]
      .concat(deps.state.projects.filter(Boolean).map((p) => radio(p.id, p.name, p.id === current)));
    $('#move-options').replaceChildren(...options);
    deps.openDialog('#move-dialog');
    const picked = $('#move-options input:checked');
    if (picked) picked.focus();
  }

  function saveMove(event) {
    event.preventDefault();
    const dialog = $('#move-dialog');
    const chat = deps.currentChat();
    const picked = $('#move-options input:checked');
    if (!chat || !picked) {
      dialog.close();
      return;
    }
    const project = projectById(picked.value);
    if (project) chat.projectId = project.id; else delete chat.projectId;
    deps.save.chats(chat);
    dialog.close();
    deps.renderTitle();
    deps.showToast(project ? 'Đã chuyển vào "' + project.name + '".' : 'Đã chuyển ra khỏi dự án.');
  }

  // ---- wiring -------------------------------------------------------------------

  function init(services) {
    deps = services;
    const on = (selector, type, handler) => {
      const node = $(selector);
      if (node) node.addEventListener(type, handler);
    };
    on('#project-new', 'click', () => newProject());
    on('#project-back', 'click', () => deps.go('projects'));
    on('#project-chat-new', 'click', () => { if (openId) deps.startChat('default', openId); });
    on('#project-form', 'submit', saveForm);
    on('#project-delete', 'click', () => removeProject(openId));
    on('#project-add-file', 'click', () => $('#project-file-input').click());
    on('#project-file-input', 'change', async (event) => {
      const picker = event.target;
      const files = Array.from(picker.files || []);
      picker.value = '';
      await addFiles(files);
    });
    on('#project-chip', 'click', () => {
      const id = $('#project-chip').dataset.project;
      if (projectById(id)) openProject(id);
    });
    on('#menu-move', 'click', () => openMove());
    on('#move-form', 'submit', saveMove);
    on('#move-cancel', 'click', () => $('#move-dialog').close());
    if ($('#project-drop')) deps.dropFiles($('#project-drop'), addFiles);
  }

  self.OrvixLib = Object.assign({}, self.OrvixLib || {}, {
    projectsUI: { init, renderList, renderDetail, renderChip, open: openProject },
  });
})();
