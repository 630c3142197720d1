'use strict';
// The block tree of hmap_data as flat arrays, with sorting, filtering and the
// list of visible rows. Trees can be a million blocks deep, so nothing here
// recurses over the tree.
(function (Z) {
  var UNSIGNED = /^[0-9]+$/;

  // Counters arrive as decimal texts of up to 64 bits: BigInt keeps them exact.
  function toBig(value) {
    if (typeof value === 'string' && UNSIGNED.test(value)) return BigInt(value);
    if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) return BigInt(value);
    return 0n;
  }

  function groupDigits(big) {
    var text = big.toString();
    var out = '';
    for (var k = 0; k < text.length; k++) {
      if (k > 0 && (text.length - k) % 3 === 0) out += ',';
      out += text[k];
    }
    return out;
  }

  // Table columns are narrow: counts from 100,000 up are shortened to one
  // decimal and a unit (578.2 k, 10.0 G, 18.4 E), never to scientific
  // notation; the exact value is on hover and in the detail pane.
  var SHORT_FROM = 100000n;
  var UNITS = [
    [1000n, 'k'],
    [1000000n, 'M'],
    [1000000000n, 'G'],
    [1000000000000n, 'T'],
    [1000000000000000n, 'P'],
    [1000000000000000000n, 'E'],
  ];

  function shortNumber(big) {
    if (big < SHORT_FROM) return groupDigits(big);
    var u = UNITS.length - 1;
    while (u > 0 && big < UNITS[u][0]) u--;
    var tenths = (big * 10n + UNITS[u][0] / 2n) / UNITS[u][0];
    // 999,960 rounds to 1000.0 k: that is 1.0 M.
    if (tenths >= 10000n && u + 1 < UNITS.length) {
      u++;
      tenths = (big * 10n + UNITS[u][0] / 2n) / UNITS[u][0];
    }
    return (tenths / 10n).toString() + '.' + (tenths % 10n).toString() + ' ' + UNITS[u][1];
  }

  function isShortened(big) {
    return big >= SHORT_FROM;
  }

  function compareBig(a, b) {
    return a < b ? -1 : a > b ? 1 : 0;
  }

  var KINDS = ['site', 'task', 'unknown'];

  function kindOf(type) {
    return type === 'site' || type === 'task' ? type : 'unknown';
  }

  var DEFAULT_DIRECTION = { order: 'asc', name: 'asc', hits: 'desc', own: 'desc', instructions: 'desc', instances: 'desc' };

  // inclusive: the file says that every block's counts and maps include
  // those of its nested blocks, so a block's hits are its accesses with its
  // nested blocks' and the root's are the run's. Otherwise (older and
  // hand-made files) nothing is known about nesting, and totals add up the
  // blocks' own maps.
  function BlockTree(root, inclusive) {
    // Breadth-first numbering: the children of a block get consecutive
    // numbers and every child a larger number than its parent.
    var blocks = [root];
    var parent = [-1];
    var depth = [0];
    var firstChild = [];
    var childCount = [];
    for (var k = 0; k < blocks.length; k++) {
      var kids = blocks[k].children;
      firstChild.push(blocks.length);
      var count = 0;
      if (Array.isArray(kids)) {
        for (var c = 0; c < kids.length; c++) {
          var kid = kids[c];
          if (!kid || typeof kid !== 'object') continue;
          blocks.push(kid);
          parent.push(k);
          depth.push(depth[k] + 1);
          count++;
        }
      }
      childCount.push(count);
    }
    var n = blocks.length;
    this.size = n;
    this.blocks = blocks;
    this.parent = Int32Array.from(parent);
    this.depth = Int32Array.from(depth);
    this.firstChild = Int32Array.from(firstChild);
    this.childCount = Int32Array.from(childCount);
    this.kind = new Array(n);
    this.name = new Array(n);
    for (k = 0; k < n; k++) {
      this.kind[k] = kindOf(blocks[k].type);
      this.name[k] = blocks[k].name === undefined || blocks[k].name === null ? '' : String(blocks[k].name);
    }
    this.lowerNames = null;
    this.idOf = new Array(n);
    for (k = 0; k < n; k++) this.idOf[k] = blocks[k].id === undefined || blocks[k].id === null ? '' : String(blocks[k].id);
    this.firstWithId = null;
    this.shortNames = new Array(n);
    this.hitsCache = new Array(n);
    this.inclusive = !!inclusive;
    // Children have larger numbers than their parent, so one backward pass
    // adds up over children. Inclusive: a block's own accesses are its hits
    // less its children's. Otherwise: the hits of each block's own maps and
    // of its whole subtree.
    var subtree = new Array(n);
    for (k = 0; k < n; k++) subtree[k] = this.hits(k);
    if (this.inclusive) {
      for (k = n - 1; k > 0; k--) subtree[this.parent[k]] -= this.hits(k);
      // Counts of a hand-made file may say less for a block than for its
      // children: nothing is left of its own then.
      for (k = 0; k < n; k++) if (subtree[k] < 0n) subtree[k] = 0n;
      this.ownHits = subtree;
      this.subtree = null;
    } else {
      for (k = n - 1; k > 0; k--) subtree[this.parent[k]] += subtree[k];
      this.subtree = subtree;
      this.ownHits = null;
    }
    this.expanded = new Uint8Array(n);
    this.expanded[0] = 1;
    this.sortKey = 'order';
    this.sortDirection = 'asc';
    this.sorted = new Map();
    // Position of each block among its siblings in the current order.
    this.siblingPos = new Int32Array(n).fill(-1);
    this.filter = null; // { flags, expanded, matches }
  }

  BlockTree.prototype.maps = function (k) {
    var maps = this.blocks[k].maps;
    return Array.isArray(maps) ? maps : [];
  };

  BlockTree.prototype.hits = function (k) {
    var cached = this.hitsCache[k];
    if (cached !== undefined) return cached;
    var sum = 0n;
    var maps = this.maps(k);
    for (var m = 0; m < maps.length; m++) sum += toBig(maps[m] && maps[m].hits);
    this.hitsCache[k] = sum;
    return sum;
  };

  // The name as the tree, the path and the lists show it.
  BlockTree.prototype.shortName = function (k) {
    var cached = this.shortNames[k];
    if (cached === undefined) cached = this.shortNames[k] = Z.names.short(this.name[k]);
    return cached;
  };

  // Each block's place in the file's depth-first order (a block before its
  // children, children in stored order): how top orders blocks of equal
  // accesses.
  BlockTree.prototype.fileOrder = function () {
    if (this.fileOrderCache) return this.fileOrderCache;
    var order = new Int32Array(this.size);
    var stack = [0];
    var next = 0;
    while (stack.length) {
      var k = stack.pop();
      order[k] = next++;
      for (var c = this.childCount[k] - 1; c >= 0; c--) stack.push(this.firstChild[k] + c);
    }
    this.fileOrderCache = order;
    return order;
  };

  // Inclusive: the block's accesses without those of its nested blocks.
  BlockTree.prototype.own = function (k) {
    return this.inclusive ? this.ownHits[k] : this.hits(k);
  };

  // Sort keys: hits is what the tree shows as a block's total (inclusive:
  // its own hit maps, which hold its nested blocks; otherwise the sum over
  // its subtree), own is what is the block's alone.
  BlockTree.prototype.counter = function (k, field) {
    if (field === 'hits') return this.inclusive ? this.hits(k) : this.subtree[k];
    if (field === 'own') return this.own(k);
    if (field === 'maps') return BigInt(this.maps(k).length);
    return toBig(this.blocks[k][field]);
  };

  BlockTree.prototype.setSort = function (key, direction) {
    if (!DEFAULT_DIRECTION[key]) key = 'order';
    this.sortKey = key;
    this.sortDirection = direction === 'desc' ? 'desc' : 'asc';
    this.sorted.clear();
    this.siblingPos.fill(-1);
  };

  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  // The children of block k in the current order, computed on first use.
  BlockTree.prototype.children = function (k) {
    var list = this.sorted.get(k);
    if (list) return list;
    var first = this.firstChild[k];
    var count = this.childCount[k];
    list = new Int32Array(count);
    for (var c = 0; c < count; c++) list[c] = first + c;
    var key = this.sortKey;
    var sign = this.sortDirection === 'desc' ? -1 : 1;
    if (key !== 'order' && count > 1) {
      var order = Array.from(list);
      var self = this;
      if (key === 'name') {
        order.sort(function (a, b) {
          return sign * collator.compare(self.name[a], self.name[b]) || a - b;
        });
      } else {
        var keys = new Array(count);
        for (c = 0; c < count; c++) keys[c] = this.counter(first + c, key);
        order.sort(function (a, b) {
          return sign * compareBig(keys[a - first], keys[b - first]) || a - b;
        });
      }
      list = Int32Array.from(order);
    } else if (key === 'order' && sign < 0) {
      list.reverse();
    }
    for (c = 0; c < count; c++) this.siblingPos[list[c]] = c;
    this.sorted.set(k, list);
    return list;
  };

  BlockTree.prototype.positionAmongSiblings = function (k) {
    if (k === 0) return 0;
    if (this.siblingPos[k] < 0) this.children(this.parent[k]);
    return this.siblingPos[k];
  };

  // The first block (in breadth-first order) with this id, or -1.
  BlockTree.prototype.indexOfId = function (idText) {
    if (!this.firstWithId) {
      this.firstWithId = new Map();
      for (var k = 0; k < this.size; k++) if (!this.firstWithId.has(this.idOf[k])) this.firstWithId.set(this.idOf[k], k);
    }
    var found = this.firstWithId.get(String(idText));
    return found === undefined ? -1 : found;
  };

  // Keeps the blocks whose kind is allowed and whose name holds the text or
  // whose id is the text, together with their ancestors; every ancestor of a
  // match starts open.
  BlockTree.prototype.setFilter = function (text, kinds) {
    var needle = (text || '').toLowerCase();
    var idNeedle = /^[0-9]+$/.test(needle) ? needle.replace(/^0+(?=[0-9])/, '') : null;
    var allKinds = KINDS.every(function (kind) {
      return kinds.has(kind);
    });
    if (!needle && allKinds) {
      this.filter = null;
      return;
    }
    var n = this.size;
    if (needle && !this.lowerNames) {
      this.lowerNames = new Array(n);
      for (var k = 0; k < n; k++) this.lowerNames[k] = this.name[k].toLowerCase();
    }
    // bit 1: the block matches; bit 2: a block below it matches.
    var flags = new Uint8Array(n);
    var matches = 0;
    for (k = 0; k < n; k++) {
      if (kinds.has(this.kind[k]) && (!needle || this.lowerNames[k].indexOf(needle) >= 0 || this.idOf[k] === idNeedle)) {
        flags[k] = 1;
        matches++;
      }
    }
    for (k = n - 1; k > 0; k--) {
      if (flags[k]) flags[this.parent[k]] |= 2;
    }
    var expanded = new Uint8Array(n);
    for (k = 0; k < n; k++) expanded[k] = flags[k] & 2 ? 1 : 0;
    this.filter = { flags: flags, expanded: expanded, matches: matches };
  };

  BlockTree.prototype.isShown = function (k) {
    return !this.filter || this.filter.flags[k] !== 0;
  };

  BlockTree.prototype.isMatch = function (k) {
    return !this.filter || (this.filter.flags[k] & 1) !== 0;
  };

  BlockTree.prototype.shownChildCount = function (k) {
    if (!this.filter) return this.childCount[k];
    return this.filter.flags[k] & 2 ? 1 : 0; // only "has any" is needed
  };

  BlockTree.prototype.isExpanded = function (k) {
    return (this.filter ? this.filter.expanded : this.expanded)[k] === 1;
  };

  BlockTree.prototype.setExpanded = function (k, open) {
    (this.filter ? this.filter.expanded : this.expanded)[k] = open ? 1 : 0;
  };

  // Opens every ancestor of k so that k becomes a visible row.
  BlockTree.prototype.reveal = function (k) {
    for (var p = this.parent[k]; p >= 0; p = this.parent[p]) this.setExpanded(p, true);
  };

  // Blocks in display order: the shown blocks below open ancestors.
  BlockTree.prototype.visibleRows = function () {
    var rows = [];
    if (!this.isShown(0)) return rows;
    var stack = [0];
    while (stack.length) {
      var k = stack.pop();
      rows.push(k);
      if (!this.isExpanded(k) || this.childCount[k] === 0) continue;
      var kids = this.children(k);
      for (var c = kids.length - 1; c >= 0; c--) {
        if (this.isShown(kids[c])) stack.push(kids[c]);
      }
    }
    return rows;
  };

  BlockTree.prototype.ancestors = function (k) {
    var path = [];
    for (var p = k; p >= 0; p = this.parent[p]) path.push(p);
    return path.reverse();
  };

  // part of whole in tenths of a percent as text: "12.4 %", "< 0.1 %" for a
  // share too small to show, "" without a whole.
  function percent(part, whole) {
    if (whole <= 0n) return '';
    var tenths = (part * 1000n + whole / 2n) / whole;
    if (tenths === 0n && part > 0n) return '< 0.1 %';
    return (tenths / 10n).toString() + '.' + (tenths % 10n).toString() + ' %';
  }

  Z.percent = percent;
  Z.toBig = toBig;
  Z.groupDigits = groupDigits;
  Z.shortNumber = shortNumber;
  Z.isShortened = isShortened;
  Z.BlockTree = BlockTree;
  Z.KINDS = KINDS;
  Z.DEFAULT_DIRECTION = DEFAULT_DIRECTION;
})(window.ZemloViewer);
