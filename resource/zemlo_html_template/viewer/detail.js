'use strict';
// The selected block: the path to it, its counters, and its hit maps drawn
// from their exact counters; or two blocks side by side.
(function (Z) {
  var PATH_HEAD = 3;
  var PATH_TAIL = 8;

  var el = Z.el;

  function displayName(tree, k) {
    return tree.shortName(k) || '(no name)';
  }

  // onPick(k) selects another block (from the path).
  function renderPath(nav, tree, k, onPick) {
    var chain = tree.ancestors(k);
    var list = el('ol', 'path-list');
    function add(b) {
      var item = el('li');
      if (b === k) {
        var here = Z.names.label(displayName(tree, b), 'path-here');
        here.setAttribute('aria-current', 'location');
        here.title = tree.name[b];
        item.appendChild(here);
      } else {
        var button = el('button', 'path-link');
        button.appendChild(Z.names.label(displayName(tree, b), 'path-link-name'));
        button.title = tree.name[b];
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

  function sizeOf(map) {
    return String(map && map.addr_size !== undefined ? map.addr_size : '?');
  }

  // The key of each map: its access width, with "#2", "#3", ... for a
  // block's second and third map of one width, so that compared blocks pair
  // their maps by width.
  function keysOf(maps) {
    var seen = new Map();
    return maps.map(function (map) {
      var size = sizeOf(map);
      var nth = (seen.get(size) || 0) + 1;
      seen.set(size, nth);
      return nth > 1 ? size + '#' + nth : size;
    });
  }

  // The block's combined grid from its maps' grids: { grid, noCells }; grid
  // null when the page cannot add it up (then the picture is shown).
  function combinedOf(grids) {
    if (!grids) return { grid: null, noCells: false };
    var present = grids.filter(Boolean);
    // The combined grid is as wide as the narrowest map and as tall as that
    // × the largest access width: a map of side 0 or widths of 0 leave it
    // without cells.
    var noCells =
      present.some(function (g) {
        return !g.width;
      }) ||
      present.every(function (g) {
        return !g.addrSize;
      });
    // A map too large for the page leaves the combined map to its picture.
    var grid = !noCells && present.length === grids.length ? Z.maps.combined(present) : null;
    return { grid: grid, noCells: noCells };
  }

  // The viewers of one block's maps: { maps: [{ key, view }], combined }.
  // grids is the block's exact data (or null: then the pictures are shown);
  // scales maps a key (or "combined") to a shared { max, text }.
  function blockViews(tree, k, grids, scales) {
    var maps = tree.maps(k);
    var result = { maps: [], combined: null };
    if (grids && grids.length !== maps.length) grids = null;
    var keys = keysOf(maps);
    maps.forEach(function (map, index) {
      var size = sizeOf(map);
      map = map || {};
      var grid = grids ? grids[index] : null;
      if (grid && String(grid.addrSize) !== size) grid = null;
      var view = new Z.MapView({
        grid: grid,
        fallbackImage: true,
        fileName: typeof map.img === 'string' ? map.img : '',
        caption: 'Access width ' + size + ' · ' + exact(Z.toBig(map.hits)) + ' hits',
        title: tree.shortName(k) + ' (id ' + tree.idOf[k] + ')',
        xName: 'i',
        yName: 'j',
        scale: scales && scales.get(keys[index]),
        missingText: 'No picture: a hit map of side 0 has no cells, so it has no picture.',
      });
      view.figure.classList.add('pic-map');
      view.figure.dataset.addrSize = size;
      view.figure.dataset.key = keys[index];
      result.maps.push({ key: keys[index], view: view });
    });
    // One map laid over nothing else is the map again: no combined view.
    if (maps.length > 1) {
      var combined = combinedOf(grids);
      var view = new Z.MapView({
        grid: combined.noCells ? { width: 0 } : combined.grid,
        fallbackImage: !combined.noCells,
        fileName: 'block-' + tree.idOf[k] + '_combined.png',
        caption: 'All hit maps combined',
        title: tree.shortName(k) + ' (id ' + tree.idOf[k] + ')',
        xName: 'i',
        yName: 'row',
        stretch: true,
        scale: scales && scales.get('combined'),
        note: 'Rows: each hit map’s j stretched by its row factor 2^(scale shift), the counters added up. Columns are drawn wider where that shows the picture better.',
        missingText: 'No combined picture: the hit maps of this block have no cells.',
      });
      view.figure.classList.add('pic-combined');
      view.figure.dataset.key = 'combined';
      result.combined = view;
    }
    return result;
  }

  function allViews(views) {
    return views.maps
      .map(function (entry) {
        return entry.view;
      })
      .concat(views.combined ? [views.combined] : []);
  }

  // a ÷ b with one decimal, for per-instance figures.
  function perInstance(total, instances) {
    return instances > 0n ? Z.figures.ratio(total, instances) : '';
  }

  function counterRows(tree, k) {
    var block = tree.blocks[k];
    var maps = tree.maps(k);
    var instances = tree.counter(k, 'instances');
    var instructions = tree.counter(k, 'instructions');
    var head = [
      ['id', 'Id', String(block.id === undefined ? '' : block.id)],
      ['kind', 'Kind', tree.kind[k]],
      ['instances', 'Instances', exact(instances)],
      ['instructions', 'Instructions', exact(instructions)],
    ];
    var tail = [
      ['maps', 'Hit maps', exact(BigInt(maps.length))],
      ['children', 'Children', exact(BigInt(tree.childCount[k]))],
      ['depth', 'Depth', String(tree.depth[k])],
    ];
    if (!tree.inclusive) {
      return head.concat([['hits', 'Hits of its maps', exact(tree.hits(k))], ['subtree', 'Hits with all blocks below, added up', exact(tree.subtree[k])]], tail);
    }
    var run = tree.hits(0);
    return head.concat(
      [
        ['instructions-share', 'Share of run instructions', Z.percent(instructions, tree.counter(0, 'instructions'))],
        ['accesses', 'Accesses (with nested)', exact(tree.hits(k))],
        ['share', 'Share of run accesses', Z.percent(tree.hits(k), run)],
        ['own', 'Own accesses', exact(tree.own(k))],
        ['own-share', 'Own share of run', Z.percent(tree.own(k), run)],
        ['accesses-per-instance', 'Accesses / instance', perInstance(tree.hits(k), instances)],
        ['instructions-per-instance', 'Instructions / instance', perInstance(instructions, instances)],
      ],
      tail
    );
  }

  // One line under the title with what matters first.
  function keyLine(tree, k, entry) {
    var parts = [];
    var place = entry.place && Z.figures.fileLine(entry.place);
    if (tree.inclusive) {
      parts.push(Z.shortNumber(tree.hits(k)) + ' accesses', Z.percent(tree.hits(k), tree.hits(0)) + ' of the run', 'own ' + Z.percent(tree.own(k), tree.hits(0)));
    } else {
      parts.push(Z.shortNumber(tree.hits(k)) + ' hits of its maps');
    }
    var instances = tree.counter(k, 'instances');
    parts.push(Z.shortNumber(instances) + (instances === 1n ? ' instance' : ' instances'));
    var line = el('p', 'detail-key');
    line.id = 'detail-key';
    if (place) {
      var source = el('span', 'detail-source', place);
      if (entry.place.function) source.title = entry.place.function;
      line.appendChild(source);
    }
    parts.forEach(function (text) {
      line.appendChild(el('span', 'detail-key-part', text));
    });
    return line;
  }

  // Fits every viewer, then gives viewers that share a key the smallest of
  // their zooms, so compared maps show their cells at the same size.
  function fitTogether(views, keyOf) {
    var zooms = new Map();
    views.forEach(function (view) {
      if (!view.sized && view.canvas) view.fit();
      var key = keyOf(view);
      if (key === null || !view.canvas) return;
      var held = zooms.get(key) || { x: Infinity, y: Infinity };
      zooms.set(key, { x: Math.min(held.x, view.zx), y: Math.min(held.y, view.zy) });
    });
    views.forEach(function (view) {
      var key = keyOf(view);
      if (key === null || !view.canvas) return;
      var zoom = zooms.get(key);
      if (zoom.x !== view.zx || zoom.y !== view.zy) view.setZoom(zoom.x, zoom.y, null);
    });
  }

  // Shared colour scales of compared blocks: per key, the larger of the two
  // largest counters.
  function sharedScales(tree, blocks, all) {
    var scales = new Map();
    function hold(key, grid) {
      if (!grid || !grid.width) return;
      var held = scales.get(key);
      if (!held || BigInt(grid.maxText) > BigInt(held.text)) scales.set(key, { max: grid.max, text: grid.maxText });
    }
    all.forEach(function (grids, index) {
      var maps = tree.maps(blocks[index]);
      if (!grids || grids.length !== maps.length) return;
      var keys = keysOf(maps);
      grids.forEach(function (grid, m) {
        hold(keys[m], grid);
      });
      hold('combined', combinedOf(grids).grid);
    });
    return scales;
  }

  // The two blocks side by side, one row per access width: each block's map
  // of that width or a note that it has none, then both combined maps.
  function renderCompare(pictures, tree, blocks, all, actions, rerender) {
    var same = !!Z.settings.compareSameScale;
    var scales = same ? sharedScales(tree, blocks, all) : null;
    var sides = blocks.map(function (b, index) {
      return blockViews(tree, b, all[index], scales);
    });
    pictures.classList.add('compare');
    var option = el('label', 'compare-scale');
    var box = el('input');
    box.type = 'checkbox';
    box.id = 'compare-same-scale';
    box.checked = same;
    box.addEventListener('change', function () {
      Z.settings.compareSameScale = box.checked;
      rerender();
    });
    option.append(box, ' one colour scale for both blocks (otherwise each map has its own)');
    pictures.appendChild(option);
    blocks.forEach(function (b) {
      var title = el('h4', 'compare-title');
      var link = el('button', 'path-link');
      link.appendChild(Z.names.label(displayName(tree, b) + ' (id ' + tree.idOf[b] + ')', 'path-link-name'));
      link.type = 'button';
      link.addEventListener('click', function () {
        actions.select(b);
      });
      title.appendChild(link);
      pictures.appendChild(title);
    });
    var keys = [];
    sides.forEach(function (side) {
      side.maps.forEach(function (entry) {
        if (keys.indexOf(entry.key) < 0) keys.push(entry.key);
      });
    });
    var views = [];
    function cell(view, text) {
      if (view) {
        views.push(view);
        pictures.appendChild(view.figure);
      } else {
        pictures.appendChild(el('p', 'compare-none', text));
      }
    }
    keys.forEach(function (key) {
      sides.forEach(function (side) {
        var found = side.maps.find(function (entry) {
          return entry.key === key;
        });
        cell(found && found.view, 'No map of access width ' + key.replace('#', ' (map ') + (key.indexOf('#') >= 0 ? ')' : '') + '.');
      });
    });
    // Combined maps of blocks with one map would repeat it.
    if (sides.some(function (side) {
      return side.combined;
    })) {
      sides.forEach(function (side) {
        cell(side.combined, side.maps.length ? 'One hit map: no combined map, which would repeat it.' : 'This block has no hit maps.');
      });
    }
    return views;
  }

  // compareWith: another block shown beside k (its maps paired with k's by
  // access width, at the same zoom), or -1.
  function renderDetail(container, tree, figures, k, compareWith, actions) {
    var token = ++renderToken;
    var kind = tree.kind[k];
    var entry = figures.of(tree.idOf[k]);
    var heading = el('h2', 'detail-title');
    heading.appendChild(el('span', 'kind kind-' + kind, kind));
    var name = Z.names.label(displayName(tree, k), 'detail-name');
    name.title = tree.name[k];
    heading.appendChild(name);
    var compareButton = el('button', 'compare-button', compareWith >= 0 ? 'Stop comparing' : 'Compare with another block…');
    compareButton.type = 'button';
    compareButton.id = 'compare-button';
    compareButton.addEventListener('click', function () {
      actions.compare(compareWith >= 0 ? -1 : k);
    });
    heading.appendChild(compareButton);

    var section = el('section', 'pictures-section');
    section.appendChild(el('h3', null, 'Hit maps'));
    var pictures = el('div', 'pictures');
    var comparing = compareWith >= 0 && compareWith !== k;
    if (compareWith === k) {
      section.appendChild(el('p', 'compare-hint', 'Now select the block to compare with: its maps will be shown beside these, paired by access width and at the same zoom.'));
    }
    section.appendChild(pictures);
    // Beside the maps where the pane is wide, below them where it is not.
    var facts = el('aside', 'detail-facts');
    var counters = el('section', 'detail-section');
    counters.id = 'figures-counters';
    counters.appendChild(el('h3', null, 'Counters'));
    counters.appendChild(counterTable(counterRows(tree, k)));
    facts.appendChild(counters);
    Z.figures.sections(tree, k, entry).forEach(function (part) {
      facts.appendChild(part);
    });
    var body = el('div', 'detail-body' + (comparing ? ' comparing' : ''));
    body.append(section, facts);
    // The legend follows the maps it explains.
    var legend = document.getElementById('legend');
    container.replaceChildren(heading, keyLine(tree, k, entry), body);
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
      var views;
      if (comparing) {
        views = renderCompare(pictures, tree, blocks, all, actions, function () {
          renderDetail(container, tree, figures, k, compareWith, actions);
        });
      } else {
        views = allViews(blockViews(tree, k, all[0], null));
        views.forEach(function (view) {
          pictures.appendChild(view.figure);
        });
      }
      fitTogether(views, function (view) {
        return comparing ? view.figure.dataset.key || null : null;
      });
      pictures.dataset.state = 'ready';
    });
  }

  Z.renderPath = renderPath;
  // For the comparison page: maps paired by key, viewers fitted together.
  Z.mapKeys = keysOf;
  Z.fitTogether = fitTogether;
  Z.renderDetail = renderDetail;
})(window.ZemloViewer);
