'use strict';
// What a map's edge lists say about its axes. Edge list 1 holds the start
// address of each row i: the tool gives rows to the chunks of memory that
// were touched, in ascending order, skipping untouched ones, and leaves the
// rows after the last touched chunk empty (start 0). Consecutive rows are
// therefore not always consecutive in memory: where they are not, the axis
// marks a jump. Edge list 2 holds the byte offset of each column j.
(function (Z) {
  function group(big) {
    return Z.groupDigits(big);
  }

  function hex(big) {
    return '0x' + big.toString(16);
  }

  function values(list) {
    return (list || []).map(function (text) {
      return BigInt(text);
    });
  }

  // The step of an evenly spaced list of at least two values, or null.
  function evenStep(list) {
    if (list.length < 2) return null;
    var step = list[1] - list[0];
    if (step <= 0n) return null;
    for (var k = 2; k < list.length; k++) if (list[k] - list[k - 1] !== step) return null;
    return step;
  }

  // The value met most often in the list (the first of equals), or null.
  function mostCommon(list) {
    var counts = new Map();
    var best = null;
    var bestCount = 0;
    list.forEach(function (value) {
      var key = value.toString();
      var count = (counts.get(key) || 0) + 1;
      counts.set(key, count);
      if (count > bestCount) {
        best = value;
        bestCount = count;
      }
    });
    return best;
  }

  // The rows of a map: starts (row start addresses as BigInt), used (rows
  // up to the last one with an address; 0 when no row has one), chunk (the
  // bytes a row covers: the side × the column step, else the usual distance
  // between rows) and jumps (each row r ≥ 1 that does not start where row
  // r − 1 ends). Null when edge list 1 holds no address.
  function rowLayout(edges1, edges2) {
    var starts = values(edges1);
    var used = 0;
    for (var r = starts.length - 1; r >= 0; r--) {
      if (starts[r] !== 0n) {
        used = r + 1;
        break;
      }
    }
    if (!used) return null;
    var columnStep = evenStep(values(edges2));
    var gaps = [];
    for (r = 1; r < used; r++) gaps.push(starts[r] - starts[r - 1]);
    var chunk = columnStep !== null ? columnStep * BigInt(starts.length) : mostCommon(gaps);
    var jumps = [];
    if (chunk !== null) {
      for (r = 1; r < used; r++) if (starts[r] - starts[r - 1] !== chunk) jumps.push(r);
    }
    return { starts: starts, used: used, chunk: chunk, jumps: jumps, side: starts.length };
  }

  // The label of row i, or '' for an empty row.
  function rowLabel(layout, i) {
    return layout && i < layout.used ? hex(layout.starts[i]) : '';
  }

  // The note under a map: which addresses its rows and columns cover.
  function note(layout, edges2) {
    var parts = [];
    if (layout) {
      var last = layout.used - 1;
      var text = 'Rows i start at ' + hex(layout.starts[0]) + '…' + hex(layout.starts[last]);
      if (!layout.jumps.length && layout.chunk !== null) text += ', ' + group(layout.chunk) + ' bytes apart';
      else if (layout.chunk !== null)
        text +=
          ', each ' + group(layout.chunk) + ' bytes long, with ' + layout.jumps.length +
          (layout.jumps.length === 1 ? ' jump' : ' jumps') + ' in address between neighbouring rows (marked ⋮ on the axis)';
      if (layout.used < layout.side) text += '; rows ' + layout.used + '…' + (layout.side - 1) + ' are empty';
      parts.push(text);
    }
    var columns = values(edges2);
    if (columns.some(function (v) { return v !== 0n; })) {
      var step = evenStep(columns);
      parts.push(
        'columns j at byte offsets ' + group(columns[0]) + '…' + group(columns[columns.length - 1]) +
          (step !== null ? ': one cell covers ' + group(step) + ' bytes' : '')
      );
    }
    return parts.length ? parts.join('; ') + '.' : '';
  }

  // What the jump before row r skips, for its mark's tooltip.
  function jumpText(layout, r) {
    var end = layout.starts[r - 1] + layout.chunk;
    var next = layout.starts[r];
    if (next > end) return 'Row ' + r + ' starts at ' + hex(next) + ': ' + group(next - end) + ' bytes after row ' + (r - 1) + ' ends are not in the map.';
    return 'Row ' + r + ' starts at ' + hex(next) + ', not where row ' + (r - 1) + ' ends (' + hex(end) + ').';
  }

  Z.axes = { rowLayout: rowLayout, rowLabel: rowLabel, note: note, jumpText: jumpText, hex: hex };
})(window.ZemloViewer);
