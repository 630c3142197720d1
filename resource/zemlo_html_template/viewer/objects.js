'use strict';
// The data objects of the run, from js/objects.js where the report has it
// (result files collected with objects): per block the objects it touched
// with their reads and writes, for the detail pane, and where each object
// lay in memory, so that a map's cell can name the object at its address
// and the row axis can mark where each object begins and ends.
// Reports without the file show nothing of this.
(function (Z) {
  var el = Z.el;

  // js/objects.js calls zemlo_objects; resolves to its object or null.
  function load() {
    return new Promise(function (resolve) {
      var received = null;
      window.zemlo_objects = function (objects) {
        if (objects && typeof objects === 'object') received = objects;
      };
      var script = document.createElement('script');
      script.src = 'js/objects.js';
      function done() {
        script.remove();
        window.zemlo_objects = undefined;
        resolve(received);
      }
      script.onload = done;
      script.onerror = done;
      document.head.appendChild(script);
    });
  }

  var UNSIGNED = /^[0-9]+$/;
  var HEX = /^0x[0-9a-f]+$/;

  function big(text) {
    return typeof text === 'string' && UNSIGNED.test(text) ? BigInt(text) : 0n;
  }

  function own(object, key) {
    return object && typeof object === 'object' && Object.prototype.hasOwnProperty.call(object, key) ? object[key] : null;
  }

  var objects = {};
  var blocks = {};
  // [begin, end, id] of every object's ranges, by begin.
  var ranges = [];

  function take(raw) {
    objects = own(raw, 'objects') || {};
    blocks = own(raw, 'blocks') || {};
    ranges = [];
    Object.keys(objects).forEach(function (id) {
      var list = own(objects[id], 'ranges');
      if (!Array.isArray(list)) return;
      list.forEach(function (range) {
        if (!Array.isArray(range) || !HEX.test(range[0]) || !HEX.test(range[1])) return;
        var begin = BigInt(range[0]);
        var end = BigInt(range[1]);
        if (begin < end) ranges.push([begin, end, id]);
      });
    });
    ranges.sort(function (a, b) {
      return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0;
    });
  }

  // The range that holds `address` (the one that begins last, where ranges
  // of freed and later blocks overlap), or null.
  function rangeAt(address) {
    var low = 0;
    var high = ranges.length;
    while (low < high) {
      var middle = (low + high) >> 1;
      if (ranges[middle][0] <= address) low = middle + 1;
      else high = middle;
    }
    for (var k = low - 1; k >= 0 && k >= low - 64; k--) {
      if (address < ranges[k][1]) return ranges[k];
    }
    return null;
  }

  function idAt(address) {
    var range = rangeAt(address);
    return range ? range[2] : null;
  }

  // " · in B (malloc gemm.cpp:98), +0x40 from its start": what a map's cell
  // readout adds for the address of the cell; '' where no object is known.
  function describeAt(address) {
    if (typeof address !== 'bigint' || !ranges.length) return '';
    var range = rangeAt(address);
    if (range === null) return '';
    var label = labelOf(range[2]);
    var site = own(objects[range[2]], 'site');
    return ' · in ' + label + ', +0x' + (address - range[0]).toString(16) + ' from its start' + (site && label.indexOf(site) < 0 ? ', ' + site : '');
  }

  function labelOf(id) {
    var object = objects[id];
    return String(own(object, 'label') || own(object, 'name') || 'object ' + id);
  }

  // Where each object begins and ends on a map's row axis, by the object
  // that holds each row's start address: "Rows by data object: i 0–1 A
  // (global a.c:3) · i 2 malloc a.c:9"; '' where no row starts in one.
  var MOST_SPANS = 12;
  function rowNote(layout) {
    if (!ranges.length || !layout || !layout.used) return '';
    var spans = [];
    for (var i = 0; i < layout.used; i++) {
      var id = idAt(layout.starts[i]);
      var last = spans[spans.length - 1];
      if (id !== null && last && last.id === id && last.to === i - 1) last.to = i;
      else if (id !== null) spans.push({ id: id, from: i, to: i });
    }
    if (!spans.length) return '';
    var parts = spans.slice(0, MOST_SPANS).map(function (span) {
      return 'i ' + span.from + (span.to > span.from ? '–' + span.to : '') + ' ' + labelOf(span.id);
    });
    if (spans.length > MOST_SPANS) parts.push('and ' + (spans.length - MOST_SPANS) + ' more');
    return 'Rows by data object: ' + parts.join(' · ');
  }

  // The boundaries on a map's row axis where an object begins or ends, by
  // the object that holds each row's start address: [{ row, text }], the
  // mark going on the boundary before `row` (`layout.used` for the end of
  // the last).
  function rowMarks(layout) {
    var marks = [];
    if (!ranges.length || !layout || !layout.used) return marks;
    var previous = null;
    for (var i = 0; i <= layout.used; i++) {
      var id = i < layout.used ? idAt(layout.starts[i]) : null;
      if (id === previous) continue;
      var parts = [];
      if (previous !== null) parts.push(labelOf(previous) + ' ends');
      if (id !== null) parts.push(labelOf(id) + ' begins');
      marks.push({ row: i, text: parts.join('; ') });
      previous = id;
    }
    return marks;
  }

  function share(part, whole) {
    if (whole === 0n) return '';
    var tenths = (part * 1000n + whole / 2n) / whole;
    return (tenths / 10n).toString() + '.' + (tenths % 10n).toString() + ' %';
  }

  // The detail pane's section of a block's objects; none where it has none.
  function sections(idText) {
    var entry = own(blocks, idText);
    var counts = own(entry, 'counts');
    if (!Array.isArray(counts) || !counts.length) return [];
    var rows = counts.filter(function (row) {
      return Array.isArray(row) && row.length >= 5 && own(objects, String(row[0]));
    });
    var total = 0n;
    rows.forEach(function (row) {
      total += big(row[1]) + big(row[2]);
    });
    var section = el('section', 'detail-section objects-section');
    section.id = 'objects-of-block';
    section.appendChild(el('h3', null, 'Data objects'));
    var table = el('table', 'objects-table');
    var head = el('tr');
    ['object', 'kind', 'accesses', 'share', 'reads', 'writes', 'read bytes', 'written bytes'].forEach(function (text) {
      head.appendChild(el('th', null, text));
    });
    table.appendChild(head);
    rows.forEach(function (row) {
      var object = objects[String(row[0])];
      var tr = el('tr');
      tr.dataset.object = String(row[0]);
      var name = el('td', 'object-name', String(own(object, 'label') || own(object, 'name') || ''));
      var callstack = own(object, 'callstack');
      if (Array.isArray(callstack) && callstack.length) name.title = 'allocated at ' + callstack.join(' < ');
      tr.appendChild(name);
      tr.appendChild(el('td', null, String(own(object, 'kind') || '')));
      var accesses = big(row[1]) + big(row[2]);
      [Z.groupDigits(accesses), share(accesses, total), Z.groupDigits(big(row[1])), Z.groupDigits(big(row[2])), Z.groupDigits(big(row[3])), Z.groupDigits(big(row[4]))].forEach(function (text) {
        tr.appendChild(el('td', 'number', text));
      });
      table.appendChild(tr);
    });
    section.appendChild(table);
    var leftOut = big(own(entry, 'left_out'));
    if (leftOut > 0n) section.appendChild(el('p', 'objects-note', Z.groupDigits(leftOut) + ' more objects are counted among the other objects.'));
    return [section];
  }

  Z.objectsLoaded = load().then(function (raw) {
    take(raw);
    return raw;
  });
  Z.objects = { sections: sections, describeAt: describeAt, rowNote: rowNote, rowMarks: rowMarks };
})(window.ZemloViewer);
