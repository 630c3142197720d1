'use strict';
// Starts the page: finds the block tree, then wires the tree, the controls
// and the detail pane together.
(function (Z) {
  function byId(id) {
    return document.getElementById(id);
  }

  function filePicker(label, accept, multiple, onFiles) {
    var wrapper = document.createElement('label');
    wrapper.className = 'file-button';
    var input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.multiple = multiple;
    input.addEventListener('change', function () {
      if (input.files && input.files.length) onFiles(input.files);
    });
    wrapper.appendChild(document.createTextNode(label));
    wrapper.appendChild(input);
    return wrapper;
  }

  function showFatal(reason) {
    byId('layout').hidden = true;
    var box = byId('fatal');
    box.hidden = false;
    var title = document.createElement('h2');
    title.textContent = 'The report data could not be read';
    var text = document.createElement('p');
    text.textContent = reason;
    var hint = document.createElement('p');
    hint.textContent =
      'A report folder holds index.html, js/data.js and hmaps/, as written by "zemloclient html <result file> <output folder>". ' +
      'A tree nested too deeply for the browser to run js/data.js as a script opens when the folder is served over HTTP ' +
      '(for example "python3 -m http.server" inside it), or when you choose its js/data.js here:';
    var status = document.createElement('p');
    status.className = 'fatal-status';
    status.setAttribute('aria-live', 'polite');
    var picker = filePicker('Open js/data.js', '.js,text/javascript', false, function (files) {
      files[0]
        .text()
        .then(Z.parseDataText)
        .then(function (data) {
          box.hidden = true;
          byId('layout').hidden = false;
          start(data);
        })
        .catch(function (error) {
          status.textContent = 'That file could not be read: ' + error.message;
        });
    });
    box.replaceChildren(title, text, hint, picker, status);
  }

  function showPictureNotice() {
    var notice = byId('notice');
    notice.hidden = false;
    var text = document.createElement('p');
    text.textContent =
      'This browser does not let a page opened from the disk read the pixels of its pictures, so cell levels cannot be shown as text. ' +
      'Serve the report over HTTP, or choose the files in the report’s hmaps folder to read their levels here.';
    var status = document.createElement('span');
    status.className = 'notice-status';
    status.setAttribute('aria-live', 'polite');
    var picker = filePicker('Read levels from picture files', '.png,image/png', true, function (files) {
      Z.pictureFiles.add(files);
      status.textContent = Z.pictureFiles.count() + ' picture files chosen.';
      document.querySelectorAll('.pic').forEach(function (figure) {
        if (figure.refreshReadout) figure.refreshReadout();
      });
    });
    picker.id = 'picture-files';
    notice.replaceChildren(text, picker, status);
  }

  function start(data) {
    var began = performance.now();
    var tree = new Z.BlockTree(data.root);
    var view;
    var selectedBlock = 0;

    function select(k) {
      selectedBlock = k;
      Z.renderPath(byId('path'), tree, k, function (pick) {
        view.select(pick);
      });
      Z.renderDetail(byId('detail'), tree, k);
    }

    view = new Z.TreeView(byId('tree'), tree, select);

    var filterText = byId('filter-text');
    var kindBoxes = Z.KINDS.map(function (kind) {
      return byId('kind-' + kind);
    });
    var sortKey = byId('sort-key');
    var sortDirection = byId('sort-direction');
    var matchCount = byId('match-count');

    function showCount() {
      var total = Z.groupDigits(BigInt(tree.size));
      matchCount.value = tree.filter
        ? Z.groupDigits(BigInt(tree.filter.matches)) + ' of ' + total + ' blocks match'
        : total + ' blocks';
    }

    function applyFilter() {
      var kinds = new Set();
      kindBoxes.forEach(function (box, index) {
        if (box.checked) kinds.add(Z.KINDS[index]);
      });
      tree.setFilter(filterText.value.trim(), kinds);
      view.refresh();
      if (view.rowOf[selectedBlock] >= 0) view.scrollToRow(view.rowOf[selectedBlock]);
      showCount();
    }

    // Filtering walks the whole tree: on big trees wait for a pause in typing.
    var pending = 0;
    filterText.addEventListener('input', function () {
      clearTimeout(pending);
      pending = setTimeout(applyFilter, tree.size > 20000 ? 200 : 0);
    });
    kindBoxes.forEach(function (box) {
      box.addEventListener('change', applyFilter);
    });
    byId('controls').addEventListener('submit', function (event) {
      event.preventDefault();
      clearTimeout(pending);
      applyFilter();
    });

    function applySort(direction) {
      sortDirection.textContent = direction === 'desc' ? 'descending' : 'ascending';
      sortDirection.setAttribute('aria-label', 'Sort direction: ' + sortDirection.textContent);
      tree.setSort(sortKey.value, direction);
      view.refresh();
      if (view.rowOf[selectedBlock] >= 0) view.scrollToRow(view.rowOf[selectedBlock]);
    }
    sortKey.addEventListener('change', function () {
      applySort(Z.DEFAULT_DIRECTION[sortKey.value]);
    });
    sortDirection.addEventListener('click', function () {
      applySort(tree.sortDirection === 'desc' ? 'asc' : 'desc');
    });

    Z.pictureFiles.onBlocked(showPictureNotice);

    applySort('asc');
    showCount();
    view.select(0);
    Z.app = { tree: tree, view: view };
    // How long the page itself took to lay out the tree, for the tests.
    document.body.dataset.setupMs = String(Math.round(performance.now() - began));
    document.body.dataset.ready = 'true';
  }

  function boot() {
    Z.dataLoaded.then(function (result) {
      if (result.data) start(result.data);
      else showFatal(result.problem);
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})(window.ZemloViewer);
