'use strict';
// The block tree as a scrolling list that builds DOM rows only for the rows
// in view, so a tree of any size costs a few dozen elements.
(function (Z) {
  var ROW_HEIGHT = 28;
  var OVERSCAN = 8;
  var MAX_INDENT_LEVELS = 40;
  var KIND_LETTER = { site: 'S', task: 'T', unknown: '?' };

  var el = Z.el;

  // The counter columns after the name: { cls, heading, about (what it
  // counts, in words), value(k), share (a percentage of the run) }.
  // Inclusive files show a block's accesses (nested blocks included) and its
  // shares of the run; otherwise the hits of its own maps and, added up, of
  // its whole subtree.
  function columns(tree) {
    var list = [
      { cls: 'col-instances', heading: 'Inst.', about: 'instances', value: function (k) { return tree.counter(k, 'instances'); } },
      { cls: 'col-instructions', heading: 'Instr.', about: 'instructions', value: function (k) { return tree.counter(k, 'instructions'); } },
    ];
    var hits = function (k) {
      return tree.hits(k);
    };
    if (tree.inclusive) {
      var own = function (k) {
        return tree.own(k);
      };
      return list.concat([
        { cls: 'col-hits', heading: 'Accesses', about: 'accesses, nested blocks included', value: hits },
        { cls: 'col-share', heading: '% run', about: 'share of the run’s accesses', value: hits, share: true },
        { cls: 'col-own', heading: 'Own %', about: 'own share of the run’s accesses, without nested blocks', value: own, share: true },
      ]);
    }
    return list.concat([
      { cls: 'col-maps', heading: 'Maps', about: 'hit maps', value: function (k) { return BigInt(tree.maps(k).length); } },
      { cls: 'col-hits', heading: 'Hits', about: 'hits of its maps', value: hits },
      { cls: 'col-subtree', heading: 'Σ below', about: 'hits with all blocks below, added up', value: function (k) { return tree.subtree[k]; } },
    ]);
  }

  function buildHeader(header, list) {
    var numbers = el('div', 'tree-numbers');
    list.forEach(function (column) {
      var cell = el('span', 'col-num ' + column.cls, column.heading);
      cell.title = column.about.charAt(0).toUpperCase() + column.about.slice(1);
      numbers.appendChild(cell);
    });
    header.replaceChildren(el('span', 'col-name', 'Block'), numbers);
  }

  // onSelect(k) is called when the selected block changes. header: the
  // element that names the columns.
  function TreeView(container, tree, onSelect, header) {
    this.container = container;
    this.tree = tree;
    this.columns = columns(tree);
    if (header) buildHeader(header, this.columns);
    container.classList.toggle('inclusive', tree.inclusive);
    if (header) header.classList.toggle('inclusive', tree.inclusive);
    this.onSelect = onSelect;
    this.rows = [];
    this.rowOf = new Int32Array(tree.size).fill(-1);
    this.selected = 0;
    this.spacer = el('div', 'tree-spacer');
    this.empty = el('p', 'tree-empty', 'No block matches the filter.');
    this.empty.hidden = true;
    container.replaceChildren(this.spacer, this.empty);
    container.removeAttribute('aria-busy');
    this.scheduled = false;

    this.header = header || null;
    this.nameWidth = 0;
    var self = this;
    container.addEventListener('scroll', function () {
      // The header follows the rows sideways.
      if (self.header) self.header.style.transform = container.scrollLeft ? 'translateX(' + -container.scrollLeft + 'px)' : '';
      self.schedule();
    });
    window.addEventListener('resize', function () {
      // A width the pane took by itself is worked out again for the new
      // window; one the reader gave it stays.
      var pane = container.closest('.tree-pane');
      if (pane && self.paneWidth && pane.style.width === self.paneWidth) pane.style.width = '';
      self.paneWidth = '';
      self.nameWidth = 0;
      self.schedule();
    });
    container.addEventListener('keydown', function (event) {
      self.onKey(event);
    });
    container.addEventListener('click', function (event) {
      var row = event.target.closest('.row');
      if (!row) return;
      var k = Number(row.dataset.block);
      if (event.target.closest('.toggle')) self.toggle(k);
      else self.select(k, false);
      container.focus({ preventScroll: true });
    });
    container.addEventListener('dblclick', function (event) {
      var row = event.target.closest('.row');
      if (row && !event.target.closest('.toggle')) self.toggle(Number(row.dataset.block));
    });
  }

  TreeView.prototype.schedule = function () {
    if (this.scheduled) return;
    this.scheduled = true;
    var self = this;
    requestAnimationFrame(function () {
      self.scheduled = false;
      self.render();
    });
  };

  // Rebuilds the row list after expanding, collapsing, sorting or filtering.
  TreeView.prototype.refresh = function () {
    var old = this.rows;
    for (var r = 0; r < old.length; r++) this.rowOf[old[r]] = -1;
    this.rows = this.tree.visibleRows();
    for (r = 0; r < this.rows.length; r++) this.rowOf[this.rows[r]] = r;
    this.spacer.style.height = this.rows.length * ROW_HEIGHT + 'px';
    this.empty.hidden = this.rows.length > 0;
    this.render();
  };

  TreeView.prototype.render = function () {
    var top = this.container.scrollTop;
    var height = this.container.clientHeight || 600;
    var first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
    var last = Math.min(this.rows.length, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
    var fragment = document.createDocumentFragment();
    for (var r = first; r < last; r++) fragment.appendChild(this.buildRow(this.rows[r], r));
    this.spacer.replaceChildren(fragment);
    this.fitNames();
    var active = this.rowOf[this.selected] >= 0 ? 'row-' + this.selected : '';
    if (active && document.getElementById(active)) this.container.setAttribute('aria-activedescendant', active);
    else this.container.removeAttribute('aria-activedescendant');
  };

  // Names are never cut. One that does not fit beside the numbers is set
  // on two smaller lines within its row; one too long even for that makes
  // its row wider, and the tree scrolls sideways to it while the numbers
  // stay at the pane's right edge. Until the reader sizes the tree pane,
  // it widens (within limits) so that the names drawn fit on one line.
  TreeView.prototype.fitNames = function () {
    var rows = this.spacer.children;
    var widest = 0;
    var numbers = 0;
    var room = this.container.clientWidth;
    for (var r = 0; r < rows.length; r++) {
      var row = rows[r];
      var name = row.firstChild;
      if (!numbers && row.lastChild) numbers = row.lastChild.offsetWidth;
      if (!name) continue;
      widest = Math.max(widest, Math.ceil(name.scrollWidth));
    }
    if (widest > this.nameWidth) {
      this.nameWidth = widest;
      this.widenPane(widest + numbers);
      room = this.container.clientWidth;
    }
    for (r = 0; r < rows.length; r++) {
      row = rows[r];
      name = row.firstChild;
      if (!name || name.scrollWidth + numbers <= room) continue;
      row.classList.add('row-two-lines');
      var label = name.querySelector('.name');
      // Two lines are not enough: one line, scrolled to.
      if (label && label.scrollHeight > label.clientHeight + 1) row.classList.remove('row-two-lines');
    }
  };

  // Widens the tree pane, until the reader sizes it, so that the names
  // drawn and their numbers fit side by side; the maps keep at least 560
  // pixels and half the window beside it.
  TreeView.prototype.widenPane = function (needed) {
    var pane = this.container.closest('.tree-pane');
    if (!pane || getComputedStyle(pane).resize === 'none') return;
    if (pane.style.width && pane.style.width !== this.paneWidth) return; // sized by the reader
    var scrollbar = this.container.offsetWidth - this.container.clientWidth;
    var most = Math.min(window.innerWidth * 0.5, window.innerWidth - 560);
    var width = Math.floor(Math.min(most, needed + scrollbar + 2));
    if (width <= pane.offsetWidth) return;
    this.paneWidth = width + 'px';
    pane.style.width = this.paneWidth;
    if (Z.refitAll) Z.refitAll();
  };

  TreeView.prototype.buildRow = function (k, r) {
    var tree = this.tree;
    var row = el('div', 'row');
    row.id = 'row-' + k;
    row.dataset.block = String(k);
    row.style.top = r * ROW_HEIGHT + 'px';
    row.setAttribute('role', 'treeitem');
    row.setAttribute('aria-level', String(tree.depth[k] + 1));
    row.setAttribute('aria-selected', k === this.selected ? 'true' : 'false');
    if (k !== 0) {
      row.setAttribute('aria-posinset', String(tree.positionAmongSiblings(k) + 1));
      row.setAttribute('aria-setsize', String(tree.childCount[tree.parent[k]]));
    }
    var hasChildren = tree.childCount[k] > 0 && tree.shownChildCount(k) > 0;
    if (hasChildren) row.setAttribute('aria-expanded', tree.isExpanded(k) ? 'true' : 'false');
    if (k === this.selected) row.classList.add('selected');
    if (!tree.isMatch(k)) row.classList.add('context');

    var name = el('span', 'col-name');
    var depth = tree.depth[k];
    name.style.paddingLeft = 'calc(var(--indent) * ' + Math.min(depth, MAX_INDENT_LEVELS) + ' + 4px)';
    if (depth > MAX_INDENT_LEVELS) name.appendChild(el('span', 'deep', '…' + depth));
    var toggle = el('span', 'toggle', hasChildren ? (tree.isExpanded(k) ? '▾' : '▸') : '');
    toggle.setAttribute('aria-hidden', 'true');
    name.appendChild(toggle);
    var kind = tree.kind[k];
    var badge = el('span', 'kind kind-' + kind, KIND_LETTER[kind]);
    badge.title = kind;
    name.appendChild(badge);
    var label = Z.names.label(tree.shortName(k) || '(no name)', 'name');
    if (!tree.name[k]) label.classList.add('unnamed');
    label.title = tree.name[k];
    name.appendChild(label);
    row.appendChild(name);

    var spoken = kind + ' ' + (tree.name[k] || '(no name)') + ', id ' + tree.idOf[k];
    var whole = tree.inclusive ? tree.hits(0) : 0n;
    var numbers = el('div', 'tree-numbers');
    row.appendChild(numbers);
    for (var c = 0; c < this.columns.length; c++) {
      var column = this.columns[c];
      var value = column.value(k);
      var text = column.share ? Z.percent(value, whole) : Z.shortNumber(value);
      var cell = el('span', 'col-num ' + column.cls, text);
      if (column.share) cell.title = Z.groupDigits(value) + ' accesses, ' + text + ' of the run’s';
      else if (Z.isShortened(value)) cell.title = Z.groupDigits(value) + ' ' + column.about;
      numbers.appendChild(cell);
      // Screen readers get the counters in words, not as bare columns.
      spoken += ', ' + column.about + ' ' + (column.share ? text : value);
    }
    row.setAttribute('aria-label', spoken);
    return row;
  };

  TreeView.prototype.scrollToRow = function (r) {
    var top = r * ROW_HEIGHT;
    var view = this.container;
    var header = 0;
    if (top < view.scrollTop + header) view.scrollTop = top;
    else if (top + ROW_HEIGHT > view.scrollTop + view.clientHeight) view.scrollTop = top + ROW_HEIGHT - view.clientHeight;
  };

  TreeView.prototype.select = function (k, scroll) {
    if (this.rowOf[k] < 0) {
      this.tree.reveal(k);
      this.refresh();
    }
    this.selected = k;
    if (scroll !== false && this.rowOf[k] >= 0) this.scrollToRow(this.rowOf[k]);
    this.render();
    this.onSelect(k);
  };

  TreeView.prototype.toggle = function (k) {
    if (this.tree.childCount[k] === 0) return;
    this.tree.setExpanded(k, !this.tree.isExpanded(k));
    this.refresh();
  };

  TreeView.prototype.onKey = function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    var tree = this.tree;
    var k = this.selected;
    var r = this.rowOf[k];
    var count = this.rows.length;
    if (count === 0) return;
    if (r < 0) r = 0;
    var page = Math.max(1, Math.floor(this.container.clientHeight / ROW_HEIGHT) - 1);
    var target = -1;
    switch (event.key) {
      case 'ArrowDown':
        target = this.rows[Math.min(count - 1, r + 1)];
        break;
      case 'ArrowUp':
        target = this.rows[Math.max(0, r - 1)];
        break;
      case 'PageDown':
        target = this.rows[Math.min(count - 1, r + page)];
        break;
      case 'PageUp':
        target = this.rows[Math.max(0, r - page)];
        break;
      case 'Home':
        target = this.rows[0];
        break;
      case 'End':
        target = this.rows[count - 1];
        break;
      case 'ArrowRight':
        if (tree.childCount[k] > 0 && tree.shownChildCount(k) > 0) {
          if (!tree.isExpanded(k)) this.toggle(k);
          else target = this.rows[Math.min(count - 1, r + 1)];
        }
        break;
      case 'ArrowLeft':
        if (tree.childCount[k] > 0 && tree.isExpanded(k)) this.toggle(k);
        else if (tree.parent[k] >= 0) target = tree.parent[k];
        break;
      case 'Enter':
      case ' ':
        this.toggle(k);
        break;
      default:
        return;
    }
    event.preventDefault();
    if (target >= 0 && target !== k) this.select(target);
    else this.scrollToRow(Math.max(0, this.rowOf[this.selected]));
  };

  Z.TreeView = TreeView;
  Z.ROW_HEIGHT = ROW_HEIGHT;
})(window.ZemloViewer);
