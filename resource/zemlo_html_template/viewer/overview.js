'use strict';
// The overview above the tree: the run's totals and the hottest blocks.
//
// Where the file says that blocks include their nested blocks, the root's
// counts are the run's, and the hottest blocks are ranked by their accesses
// (nested blocks included) with their share of the run and their own share;
// the root, which holds everything, is left out of the list. Otherwise the
// totals add up every block and the list ranks blocks by their own maps, as
// nothing says that counts nest.
(function (Z) {
  var HOT_COUNT = 10;

  var el = Z.el;

  // The `count` hottest blocks, hottest first: by their hits, equal hits
  // in the file's depth-first order, as top lists them.
  function hottest(tree, count) {
    var first = tree.inclusive ? 1 : 0;
    var order = tree.fileOrder();
    function before(a, b) {
      var ha = tree.hits(a);
      var hb = tree.hits(b);
      if (ha !== hb) return ha > hb;
      return order[a] < order[b];
    }
    var top = [];
    for (var k = first; k < tree.size; k++) {
      if (tree.hits(k) === 0n) continue;
      if (top.length === count && !before(k, top[top.length - 1])) continue;
      var at = top.length;
      while (at > 0 && before(k, top[at - 1])) at--;
      top.splice(at, 0, k);
      if (top.length > count) top.pop();
    }
    return top;
  }

  // The block a report opens on: the one with the largest own share of
  // accesses (where the work is, not a block that only holds it); equal
  // shares as top orders them (more accesses, then the file's order). The
  // root, which top does not rank, only where no other block has any; -1
  // when no block has accesses.
  function firstView(tree) {
    var order = tree.fileOrder();
    var best = -1;
    for (var k = 1; k < tree.size; k++) {
      var own = tree.own(k);
      if (own === 0n) continue;
      if (best >= 0) {
        var held = tree.own(best);
        if (own < held) continue;
        if (own === held) {
          var ha = tree.hits(k);
          var hb = tree.hits(best);
          if (ha < hb || (ha === hb && order[k] > order[best])) continue;
        }
      }
      best = k;
    }
    if (best < 0 && tree.size && tree.hits(0) > 0n) best = 0;
    return best;
  }

  // Blocks among `list` whose shown names are the same: they add their ids.
  function sharedNames(tree, list) {
    var count = new Map();
    list.forEach(function (k) {
      var name = tree.shortName(k);
      count.set(name, (count.get(name) || 0) + 1);
    });
    return count;
  }

  function figure(label, big, id) {
    var item = el('span', 'overview-figure');
    item.id = id;
    var value = el('strong', null, Z.shortNumber(big));
    value.title = Z.groupDigits(big);
    item.dataset.exact = big.toString();
    item.append(value, ' ' + label);
    return item;
  }

  function totals(tree) {
    if (tree.inclusive) {
      return [
        figure('blocks', BigInt(tree.size), 'overview-blocks'),
        figure('accesses in the run', tree.hits(0), 'overview-hits'),
        figure('instructions in the run', tree.counter(0, 'instructions'), 'overview-instructions'),
      ];
    }
    var instructions = 0n;
    for (var k = 0; k < tree.size; k++) instructions += tree.counter(k, 'instructions');
    var note = el('span', 'overview-note', 'sums over all blocks: this file does not say whether a block’s counts include its nested blocks');
    note.id = 'overview-note';
    return [
      figure('blocks', BigInt(tree.size), 'overview-blocks'),
      figure('hits in all hit maps', tree.subtree[0], 'overview-hits'),
      figure('instructions in all blocks', instructions, 'overview-instructions'),
      note,
    ];
  }

  // The text after a hot block's name: its hits and shares, on one line.
  function hotFigures(tree, k) {
    var whole = tree.inclusive ? tree.hits(0) : tree.subtree[0];
    var parts = [Z.shortNumber(tree.hits(k)), Z.percent(tree.hits(k), whole)];
    if (tree.inclusive) parts.push('own ' + Z.percent(tree.own(k), whole));
    return parts.join(' · ');
  }

  function hotTitle(tree, k) {
    var text = tree.name[k] + ' (id ' + tree.idOf[k] + '): ' + Z.groupDigits(tree.hits(k));
    if (!tree.inclusive) return text + ' hits of its own maps';
    return text + ' accesses with its nested blocks, ' + Z.groupDigits(tree.own(k)) + ' of its own';
  }

  // onPick(k) selects block k.
  function renderOverview(box, tree, top, onPick) {
    var figures = el('p', 'overview-figures');
    figures.append.apply(figures, totals(tree));
    var heading = el(
      'h2',
      null,
      tree.inclusive ? 'Hottest blocks (accesses · share of the run · own share):' : 'Hottest blocks (hits of their own maps):'
    );
    var list = el('ol', 'hot-list');
    list.setAttribute('aria-label', 'Hottest blocks');
    var shared = sharedNames(tree, top);
    top.forEach(function (k) {
      var item = el('li');
      var button = el('button', 'hot-link');
      button.type = 'button';
      button.dataset.block = String(k);
      button.title = hotTitle(tree, k);
      var name = Z.names.label(tree.shortName(k) || '(no name)', 'hot-name');
      if (shared.get(tree.shortName(k)) > 1) name.appendChild(el('span', 'name-id', ' (id ' + tree.idOf[k] + ')'));
      button.append(name, el('span', 'hot-hits', hotFigures(tree, k)));
      button.addEventListener('click', function () {
        onPick(k);
      });
      item.appendChild(button);
      list.appendChild(item);
    });
    if (!top.length) list.appendChild(el('li', 'hot-none', tree.inclusive ? 'No block below the root has accesses.' : 'No block has hits.'));
    var hot = el('div', 'overview-hot');
    hot.append(heading, list);
    box.replaceChildren(figures, hot);
    box.hidden = false;
  }

  Z.overview = { hottest: hottest, firstView: firstView, render: renderOverview, count: HOT_COUNT };
})(window.ZemloViewer);
