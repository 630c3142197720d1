'use strict';
// What js/figures.js adds to the block tree: the run (whether counts include
// nested blocks), and per block the tool's measured figures (reads and
// writes, working set, strides, sharing), its place in the program's code
// and its callstack with each frame's function, file and line. Every value is
// a text as the result file holds it; numbers are decimal texts so that
// 64-bit counts stay exact.
(function (Z) {
  var UNSIGNED = /^[0-9]+$/;
  var LINE_BYTES = 64n;

  function Figures(raw) {
    raw = raw && typeof raw === 'object' ? raw : {};
    this.run = raw.run && typeof raw.run === 'object' ? raw.run : null;
    this.blocks = raw.blocks && typeof raw.blocks === 'object' ? raw.blocks : {};
  }

  // True when the file says that blocks include their nested blocks.
  Figures.prototype.inclusive = function () {
    return !!this.run && this.run.inclusive === '1';
  };

  // { figures, place, callstack } of the block with this id, parts missing
  // where the file has none.
  Figures.prototype.of = function (idText) {
    var entry = Object.prototype.hasOwnProperty.call(this.blocks, idText) ? this.blocks[idText] : null;
    return entry && typeof entry === 'object' ? entry : {};
  };

  var el = Z.el;

  function big(text) {
    return typeof text === 'string' && UNSIGNED.test(text) ? BigInt(text) : null;
  }

  function count(value) {
    return Z.groupDigits(value);
  }

  // 790,080 bytes (771.6 KiB)
  function bytes(value) {
    var text = count(value) + (value === 1n ? ' byte' : ' bytes');
    var units = ['KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];
    var unit = -1;
    var scaled = value;
    var divisor = 1n;
    while (unit + 1 < units.length && scaled >= 1024n) {
      scaled /= 1024n;
      divisor *= 1024n;
      unit++;
    }
    if (unit < 0) return text;
    var tenths = (value * 10n + divisor / 2n) / divisor;
    return text + ' (' + (tenths / 10n).toString() + '.' + (tenths % 10n).toString() + ' ' + units[unit] + ')';
  }

  // a ÷ b, with one decimal below 100.
  function ratio(a, b) {
    if (b <= 0n) return '';
    var tenths = (a * 10n + b / 2n) / b;
    if (tenths >= 1000n) return Z.groupDigits((tenths + 5n) / 10n);
    return (tenths / 10n).toString() + '.' + (tenths % 10n).toString();
  }

  // Rows of [key, label, value, explanation] for the block's measured
  // figures; a field the file does not hold was not measured and has no row.
  function measuredRows(figures) {
    var rows = [];
    if (!figures || typeof figures !== 'object') return rows;
    var loads = big(figures.loads);
    var stores = big(figures.stores);
    var accesses = loads !== null && stores !== null ? loads + stores : null;
    function side(key, label, number, size, explanation) {
      if (number === null) return;
      var text = count(number);
      if (accesses) text += ' · ' + Z.percent(number, accesses) + ' of accesses';
      if (size !== null) text += ' · ' + bytes(size);
      rows.push([key, label, text, explanation]);
    }
    side('reads', 'Reads', loads, big(figures['load-bytes']), 'Loads from memory, and the bytes they read.');
    side('writes', 'Writes', stores, big(figures['store-bytes']), 'Stores to memory, and their bytes; a read-modify-write counts as a read and a write.');
    var lines = big(figures.lines);
    var lowerBound = figures['lines-exact'] === '0';
    if (lines !== null) {
      rows.push([
        'working-set',
        'Working set',
        (lowerBound ? 'at least ' : '') + count(lines) + (lines === 1n ? ' line · ' : ' lines · ') + bytes(lines * LINE_BYTES),
        'Distinct 64-byte lines the block touched.' +
          (lowerBound ? ' A lower bound: the tool stopped counting new lines at its limit.' : ''),
      ]);
      if (accesses !== null && lines > 0n) {
        rows.push([
          'reuse',
          'Reuse',
          (lowerBound ? 'at most ' : '') + ratio(accesses, lines) + ' accesses per line',
          'Accesses ÷ lines touched: how often, on average, the block came back to a line.',
        ]);
      }
    }
    var classes = [
      ['stride-unit', 'unit'],
      ['stride-constant', 'constant'],
      ['stride-irregular', 'irregular'],
      ['stride-none', 'first'],
    ];
    var classTotal = 0n;
    var present = classes.filter(function (c) {
      var value = big(figures[c[0]]);
      if (value !== null) classTotal += value;
      return value !== null;
    });
    if (present.length) {
      rows.push([
        'strides',
        'Stride mix',
        present
          .map(function (c) {
            var value = big(figures[c[0]]);
            return c[1] + ' ' + (classTotal > 0n ? Z.percent(value, classTotal) : count(value));
          })
          .join(' · '),
        'The step from the same instruction’s previous access in the same instance: its own access width (unit), ' +
          'the same step as before (constant), any other step (irregular), or none before it (first).',
      ]);
    }
    var top = topStrides(figures['stride-top']);
    if (top.length) {
      rows.push([
        'top-strides',
        'Top strides',
        top
          .map(function (s) {
            return s.step + ' bytes × ' + count(s.count);
          })
          .join(' · '),
        'The most frequent steps, in bytes, with how many accesses took them.',
      ]);
    }
    var threads = big(figures.threads);
    if (threads !== null) rows.push(['threads', 'Threads', count(threads), 'Threads that ran inside the block.']);
    var shared = big(figures['shared-lines']);
    var written = big(figures['shared-written-lines']);
    if (shared !== null) {
      rows.push([
        'shared',
        'Shared lines',
        count(shared) + (written !== null ? ' · ' + count(written) + ' of them written' : ''),
        'Lines that two or more threads touched inside the block; written: one of them wrote the line ' +
          '(true or false sharing candidates).',
      ]);
    }
    return rows;
  }

  // "4096:1200,8:30" -> [{ step: '+4,096', count: 1200n }, ...]
  function topStrides(text) {
    if (typeof text !== 'string' || !text) return [];
    var found = [];
    text.split(',').forEach(function (pair) {
      var match = /^\s*(-?)([0-9]+):([0-9]+)\s*$/.exec(pair);
      if (!match) return;
      found.push({ step: (match[1] ? '−' : '+') + Z.groupDigits(BigInt(match[2])), count: BigInt(match[3]) });
    });
    return found;
  }

  function fileLine(place) {
    if (!place || !place.file) return '';
    return place.file + (place.line ? ':' + place.line : '');
  }

  // A definition list of [key, label, value, explanation] rows.
  function table(rows, className) {
    var list = el('dl', 'facts' + (className ? ' ' + className : ''));
    rows.forEach(function (row) {
      var item = el('div', 'fact');
      item.dataset.fact = row[0];
      item.appendChild(el('dt', null, row[1]));
      var value = el('dd', null, row[2]);
      item.appendChild(value);
      if (row[3]) item.appendChild(el('dd', 'fact-note', row[3]));
      list.appendChild(item);
    });
    return list;
  }

  function section(title, id) {
    var box = el('section', 'detail-section');
    box.id = id;
    box.appendChild(el('h3', null, title));
    return box;
  }

  // The block's place: from its zloc record, or what its name tells.
  function placeRows(place, name) {
    var rows = [];
    if (place && typeof place === 'object') {
      var source = fileLine(place);
      if (source) rows.push(['source', 'Source', source]);
      if (place.function) rows.push(['function', 'Function', place.function]);
      if (place.symbol) rows.push(['symbol', 'Symbol', place.symbol]);
      if (place.module) rows.push(['module', 'Module', place.module]);
      if (place.address) rows.push(['address', 'Address', place.address + ' (from the module’s start)']);
    }
    if (!rows.length) {
      var parsed = Z.names.parse(name);
      if (parsed.module) {
        rows.push(['module', 'Module', parsed.module]);
        rows.push(['address', 'Address', parsed.address + ' (from the module’s start)']);
      }
    }
    return rows;
  }

  function callstackList(frames) {
    var list = el('ol', 'callstack');
    frames.forEach(function (frame) {
      frame = frame && typeof frame === 'object' ? frame : {};
      var item = el('li', 'frame');
      item.appendChild(el('span', 'frame-function', frame.function || '?'));
      var source = fileLine(frame);
      if (source) item.appendChild(el('span', 'frame-source', source));
      var where = (frame.module || '?') + (frame.address ? '+' + frame.address : '');
      item.appendChild(el('span', 'frame-module', where));
      list.appendChild(item);
    });
    return list;
  }

  // The sections of the detail pane drawn from js/figures.js for block k.
  function sections(tree, k, entry) {
    var out = [];
    var measured = measuredRows(entry.figures);
    if (measured.length) {
      var box = section('Measured', 'figures-measured');
      if (tree.inclusive) box.appendChild(el('p', 'section-note', 'All counts include the block’s nested blocks.'));
      box.appendChild(table(measured, 'facts-measured'));
      out.push(box);
    }
    var place = placeRows(entry.place, tree.name[k]);
    if (place.length) {
      var where = section('Place in the code', 'figures-place');
      where.appendChild(table(place, 'facts-place'));
      out.push(where);
    }
    if (Array.isArray(entry.callstack) && entry.callstack.length) {
      var stack = section('Callstack', 'figures-callstack');
      stack.appendChild(el('p', 'section-note', 'Where its first instance began, then each caller, innermost first.'));
      stack.appendChild(callstackList(entry.callstack));
      out.push(stack);
    }
    return out;
  }

  Z.Figures = Figures;
  Z.figures = { sections: sections, table: table, fileLine: fileLine, ratio: ratio };
})(window.ZemloViewer);
