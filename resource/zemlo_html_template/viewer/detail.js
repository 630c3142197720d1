'use strict';
// The selected block: the path to it, its counters, and its hit maps drawn
// from their exact counters; or two blocks side by side.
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

  function exact(big) {
    return Z.groupDigits(big);
  }

  var renderToken = 0;

  // The viewers of one block's maps: its per-map maps and the combined one.
  // grids is the block's exact data (or null: then the pictures are shown);
  // scales maps an address size to a shared { max, text } when comparing.
  function blockViews(tree, k, grids, scales) {
    var maps = tree.maps(k);
    var views = [];
    if (grids && grids.length !== maps.length) grids = null;
    maps.forEach(function (map, index) {
      map = map || {};
      var size = String(map.addr_size === undefined ? '?' : map.addr_size);
      var grid = grids ? grids[index] : null;
      if (grid && String(grid.addrSize) !== size) grid = null;
      var view = new Z.MapView({
        grid: grid,
        fallbackImage: true,
        fileName: typeof map.img === 'string' ? map.img : '',
        caption: 'Address size ' + size + ' · ' + exact(Z.toBig(map.hits)) + ' hits',
        xName: 'i',
        yName: 'j',
        scale: scales && scales.get(size),
        missingText: 'No picture: a hit map of side 0 has no cells, so it has no picture.',
      });
      view.figure.classList.add('pic-map');
      view.figure.dataset.addrSize = size;
      views.push(view);
    });
    if (maps.length) {
      var empty = 'No combined picture: the hit maps of this block have no cells.';
      var present = grids ? grids.filter(Boolean) : [];
      // The combined grid is as wide as the narrowest map and as tall as that
      // × the largest address size: a map of side 0 or address sizes of 0
      // leave it without cells.
      var noCells =
        grids &&
        (present.some(function (g) {
          return !g.width;
        }) ||
          present.every(function (g) {
            return !g.addrSize;
          }));
      // A map too large for the page leaves the combined map to its picture.
      var combined = grids && !noCells && present.length === grids.length ? Z.maps.combined(present) : null;
      var view = new Z.MapView({
        grid: noCells ? { width: 0 } : combined,
        fallbackImage: !noCells,
        fileName: 'block-' + tree.idOf[k] + '_combined.png',
        caption: 'All hit maps combined',
        xName: 'i',
        yName: 'row',
        note: 'Rows: each hit map’s j stretched by its row factor 2^(scale shift), the counters added up.',
        missingText: empty,
      });
      view.figure.classList.add('pic-combined');
      views.push(view);
    }
    return views;
  }

  function counterRows(tree, k) {
    var block = tree.blocks[k];
    var maps = tree.maps(k);
    return [
      ['id', 'Id', String(block.id === undefined ? '' : block.id)],
      ['kind', 'Kind', tree.kind[k]],
      ['instances', 'Instances', exact(tree.counter(k, 'instances'))],
      ['instructions', 'Instructions', exact(tree.counter(k, 'instructions'))],
      ['maps', 'Hit maps', exact(BigInt(maps.length))],
      ['hits', 'Hits of its maps', exact(tree.hits(k))],
      ['subtree', 'Hits with all blocks below', exact(tree.subtree[k])],
      ['children', 'Children', exact(BigInt(tree.childCount[k]))],
      ['depth', 'Depth', String(tree.depth[k])],
    ];
  }

  // Fits every viewer, then gives viewers that share a key the smallest of
  // their zooms, so compared maps show their cells at the same size.
  function fitTogether(views, keyOf) {
    var zooms = new Map();
    views.forEach(function (view) {
      if (!view.sized && view.canvas) view.fit();
      var key = keyOf(view);
      if (key === null || !view.canvas) return;
      zooms.set(key, Math.min(zooms.has(key) ? zooms.get(key) : Infinity, view.z));
    });
    views.forEach(function (view) {
      var key = keyOf(view);
      if (key !== null && view.canvas && zooms.get(key) !== view.z) view.setZoom(zooms.get(key), null);
    });
  }

  // compareWith: another block shown beside k (its maps on the same colour
  // scale and zoom as k's maps of the same address size), or -1.
  function renderDetail(container, tree, k, compareWith, actions) {
    var token = ++renderToken;
    var kind = tree.kind[k];
    var heading = el('h2', 'detail-title');
    heading.appendChild(el('span', 'kind kind-' + kind, kind));
    heading.appendChild(el('span', 'detail-name', displayName(tree, k)));
    var compareButton = el('button', 'compare-button', compareWith >= 0 ? 'Stop comparing' : 'Compare with another block…');
    compareButton.type = 'button';
    compareButton.id = 'compare-button';
    compareButton.addEventListener('click', function () {
      actions.compare(compareWith >= 0 ? -1 : k);
    });
    heading.appendChild(compareButton);

    var table = counterTable(counterRows(tree, k));
    var section = el('section', 'pictures-section');
    section.appendChild(el('h3', null, 'Hit maps'));
    var pictures = el('div', 'pictures');
    var comparing = compareWith >= 0 && compareWith !== k;
    if (compareWith === k) {
      section.appendChild(el('p', 'compare-hint', 'Now select the block to compare with: its maps will be shown beside these, on the same colour scale and at the same zoom.'));
    }
    section.appendChild(pictures);
    var summary = el('div', 'detail-summary');
    summary.appendChild(table);
    // The legend follows the maps it explains.
    var legend = document.getElementById('legend');
    container.replaceChildren(heading, summary, section);
    if (legend) container.appendChild(legend);
    Z.forgetViewers();

    var blocks = comparing ? [compareWith, k] : [k];
    var noMaps = blocks.every(function (b) {
      return tree.maps(b).length === 0;
    });
    if (noMaps) {
      pictures.appendChild(el('p', 'no-maps', comparing ? 'Neither block has hit maps.' : 'This block has no hit maps.'));
      return;
    }
    pictures.dataset.state = 'loading';
    Promise.all(
      blocks.map(function (b) {
        return tree.maps(b).length ? Z.maps.load(tree.idOf[b]) : Promise.resolve([]);
      })
    ).then(function (all) {
      if (token !== renderToken) return;
      var scales = null;
      if (comparing) {
        // One colour scale per address size: the larger of the two largest
        // counters.
        scales = new Map();
        all.forEach(function (grids, index) {
          var maps = tree.maps(blocks[index]);
          (grids || []).forEach(function (g, m) {
            if (!g || !maps[m]) return;
            var size = String(maps[m].addr_size);
            var held = scales.get(size);
            if (!held || BigInt(g.maxText) > BigInt(held.text)) scales.set(size, { max: g.max, text: g.maxText });
          });
        });
      }
      var views = [];
      if (comparing) {
        pictures.classList.add('compare');
        blocks.forEach(function (b, index) {
          var column = el('div', 'compare-column');
          var title = el('h4', 'compare-title');
          var link = el('button', 'path-link', displayName(tree, b) + ' (id ' + tree.idOf[b] + ')');
          link.type = 'button';
          link.addEventListener('click', function () {
            actions.select(b);
          });
          title.appendChild(link);
          column.appendChild(title);
          var own = blockViews(tree, b, all[index], scales);
          if (!own.length) column.appendChild(el('p', 'no-maps', 'This block has no hit maps.'));
          own.forEach(function (view) {
            column.appendChild(view.figure);
          });
          pictures.appendChild(column);
          views = views.concat(own);
        });
      } else {
        views = blockViews(tree, k, all[0], null);
        views.forEach(function (view) {
          pictures.appendChild(view.figure);
        });
      }
      fitTogether(views, function (view) {
        return comparing ? view.figure.dataset.addrSize || (view.figure.classList.contains('pic-combined') ? 'combined' : null) : null;
      });
      pictures.dataset.state = 'ready';
    });
  }

  Z.renderPath = renderPath;
  Z.renderDetail = renderDetail;
})(window.ZemloViewer);
