'use strict';
// Starts the page: finds the block tree, then wires the tree, the controls
// and the detail pane together.
(function (Z) {
  var figures = null;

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
          start(data, figures);
        })
        .catch(function (error) {
          status.textContent = 'That file could not be read: ' + error.message;
        });
    });
    box.replaceChildren(title, text, hint, picker, status);
  }

  function blockFromHash(tree) {
    var match = /^#block=([0-9]+)$/.exec(location.hash);
    return match ? tree.indexOfId(match[1].replace(/^0+(?=[0-9])/, '')) : -1;
  }

  // Inclusive files rank and total by accesses with nested blocks included.
  function labelSortKeys(tree) {
    if (!tree.inclusive) return;
    var sortKey = byId('sort-key');
    sortKey.querySelector('option[value="hits"]').textContent = 'accesses with nested blocks';
    sortKey.querySelector('option[value="own"]').textContent = 'own accesses';
  }

  // figures: what js/figures.js holds (a Z.Figures, possibly empty).
  function start(data, figures) {
    var began = performance.now();
    var tree = new Z.BlockTree(data.root, figures.inclusive());
    labelSortKeys(tree);
    var view;
    var selectedBlock = 0;
    var compareWith = -1;

    var actions = {
      select: function (k) {
        view.select(k);
      },
      compare: function (k) {
        compareWith = k;
        renderSelected();
      },
    };

    function renderSelected() {
      Z.renderDetail(byId('detail'), tree, figures, selectedBlock, compareWith, actions);
    }

    // fromHistory: the selection comes from the URL (load, back, forward),
    // which then stays as it is.
    var fromHistory = false;
    function select(k) {
      selectedBlock = k;
      Z.renderPath(byId('path'), tree, k, function (pick) {
        view.select(pick);
      });
      renderSelected();
      var hash = '#block=' + tree.idOf[k];
      if (!fromHistory && location.hash !== hash) history.pushState(null, '', hash);
    }

    view = new Z.TreeView(byId('tree'), tree, select, document.querySelector('.tree-header'));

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
      // Without a filter the selected block stays open and in view.
      if (!tree.filter) tree.reveal(selectedBlock);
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

    Z.bindColourControls(byId('palette'), byId('log-scale'), function () {
      var table = Z.maps.PALETTES[Z.settings.palette].table;
      var stops = [0, 64, 128, 191, 255].map(function (lv) {
        return 'rgb(' + table[lv * 3] + ', ' + table[lv * 3 + 1] + ', ' + table[lv * 3 + 2] + ')';
      });
      document.querySelector('.ramp').style.background = 'linear-gradient(to right, ' + stops.join(', ') + ')';
    });

    var top = Z.overview.hottest(tree, Z.overview.count);
    Z.overview.render(byId('overview'), tree, top, function (k) {
      view.select(k);
    });

    function followUrl() {
      var k = blockFromHash(tree);
      if (k < 0) return false;
      if (k === selectedBlock && Z.app) return true; // popstate and hashchange both report one step
      fromHistory = true;
      view.select(k);
      fromHistory = false;
      return true;
    }
    window.addEventListener('popstate', followUrl);
    window.addEventListener('hashchange', followUrl);

    applySort('asc');
    showCount();
    if (!followUrl()) {
      // The block with the largest own share of accesses, with the path to
      // it opened.
      fromHistory = true;
      var first = Z.overview.firstView(tree);
      view.select(first >= 0 ? first : 0);
      fromHistory = false;
      history.replaceState(null, '', '#block=' + tree.idOf[selectedBlock]);
    }
    Z.app = { tree: tree, view: view, actions: actions };
    // How long the page itself took to lay out the tree, for the tests.
    document.body.dataset.setupMs = String(Math.round(performance.now() - began));
    document.body.dataset.ready = 'true';
  }

  function boot() {
    Promise.all([Z.dataLoaded, Z.figuresLoaded]).then(function (loaded) {
      var result = loaded[0];
      figures = new Z.Figures(loaded[1]);
      if (result.data) start(result.data, figures);
      else showFatal(result.problem);
    });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})(window.ZemloViewer);
