'use strict';
// The selected block: the path to it, its counters, its combined picture and
// one picture per hit map.
(function (Z) {
  var PATH_HEAD = 3;
  var PATH_TAIL = 8;

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function displayName(tree, k) {
    return tree.name[k] || '(no name)';
  }

  // onPick(k) selects another block (from the path).
  function renderPath(nav, tree, k, onPick) {
    var chain = tree.ancestors(k);
    var list = el('ol', 'path-list');
    function add(b) {
      var item = el('li');
      if (b === k) {
        var here = el('span', 'path-here', displayName(tree, b));
        here.setAttribute('aria-current', 'location');
        item.appendChild(here);
      } else {
        var button = el('button', 'path-link', displayName(tree, b));
        button.type = 'button';
        button.addEventListener('click', function () {
          onPick(b);
        });
        item.appendChild(button);
      }
      list.appendChild(item);
    }
    // A path thousands of blocks long shows its ends and how much is left out.
    if (chain.length > PATH_HEAD + PATH_TAIL + 1) {
      for (var h = 0; h < PATH_HEAD; h++) add(chain[h]);
      list.appendChild(el('li', 'path-gap', '… ' + (chain.length - PATH_HEAD - PATH_TAIL) + ' more …'));
      for (var t = chain.length - PATH_TAIL; t < chain.length; t++) add(chain[t]);
    } else {
      chain.forEach(add);
    }
    nav.replaceChildren(el('span', 'path-title', 'Path'), list);
  }

  function counterTable(rows) {
    var table = el('table', 'counters');
    var body = el('tbody');
    rows.forEach(function (pair) {
      var tr = el('tr');
      tr.dataset.counter = pair[0];
      tr.appendChild(el('th', null, pair[1]));
      tr.appendChild(el('td', null, pair[2]));
      body.appendChild(tr);
    });
    table.appendChild(body);
    return table;
  }

  function renderDetail(container, tree, k) {
    var block = tree.blocks[k];
    var maps = tree.maps(k);
    var kind = tree.kind[k];
    var heading = el('h2', 'detail-title');
    var badge = el('span', 'kind kind-' + kind, kind);
    heading.appendChild(badge);
    heading.appendChild(el('span', 'detail-name', displayName(tree, k)));

    var group = Z.groupDigits;
    var table = counterTable([
      ['id', 'Id', String(block.id === undefined ? '' : block.id)],
      ['kind', 'Kind', kind],
      ['instances', 'Instances', group(tree.counter(k, 'instances'))],
      ['instructions', 'Instructions', group(tree.counter(k, 'instructions'))],
      ['maps', 'Hit maps', group(BigInt(maps.length))],
      ['hits', 'Total hits', group(tree.hits(k))],
      ['children', 'Children', group(BigInt(tree.childCount[k]))],
      ['depth', 'Depth', String(tree.depth[k])],
    ]);

    var pictures = el('div', 'pictures');
    if (maps.length === 0) {
      pictures.appendChild(el('p', 'no-maps', 'This block has no hit maps.'));
    } else {
      maps.forEach(function (map) {
        map = map || {};
        var size = String(map.addr_size === undefined ? '?' : map.addr_size);
        var figure = Z.createPicture({
          fileName: typeof map.img === 'string' ? map.img : '',
          caption: 'Address size ' + size + ' · ' + group(Z.toBig(map.hits)) + ' hits',
          xLabel: 'i →',
          yLabel: 'j ↑',
          yName: 'j',
          maxHeight: 240,
          missingText: 'No picture: a hit map of side 0 has no cells, so it has no picture.',
        });
        figure.classList.add('pic-map');
        figure.dataset.addrSize = size;
        pictures.appendChild(figure);
      });
      var id = String(block.id);
      var combined = Z.createPicture({
        fileName: 'block-' + id + '_combined.png',
        caption: 'All hit maps combined',
        xLabel: 'i →',
        yLabel: 'row ↑',
        yName: 'row',
        maxHeight: 384,
        note: 'Rows: each hit map’s j stretched by its row factor, the counters added up.',
        missingText: 'No combined picture: the hit maps of this block have no cells.',
      });
      combined.classList.add('pic-combined');
      pictures.appendChild(combined);
    }
    var section = el('section', 'pictures-section');
    section.appendChild(el('h3', null, 'Hit maps'));
    // Why levels cannot be read from the disk belongs next to the pictures.
    var notice = document.getElementById('notice');
    if (notice) section.appendChild(notice);
    section.appendChild(pictures);
    // The legend sits beside the counters, in view whenever a block is.
    var summary = el('div', 'detail-summary');
    summary.appendChild(table);
    var legend = document.getElementById('legend');
    if (legend) summary.appendChild(legend);
    container.replaceChildren(heading, summary, section);
  }

  Z.renderPath = renderPath;
  Z.renderDetail = renderDetail;
})(window.ZemloViewer);
