'use strict';
// The comparison page's table of a matched block's data objects: for files
// collected with objects, each object of either file's block (matched by
// what it is, not by its number) with its accesses before and after, as
// diff --json gives them in the block's "objects". Blocks without them get
// no table.
(function (Z) {
  var el = Z.el;

  function accesses(side) {
    return side && typeof side === 'object' ? side.accesses : null;
  }

  // The change in percent of `before`, as a text diff's percent field.
  function percentOf(before, change) {
    if (before === null || before === undefined || change === null) return null;
    var base = BigInt(before);
    if (base === 0n) return null;
    return String((Number(BigInt(change)) / Number(base)) * 100);
  }

  function table(block) {
    var list = block && Array.isArray(block.objects) ? block.objects : [];
    if (!list.length) return null;
    var text = Z.comparisonText;
    var section = el('section', 'cmp-objects');
    section.id = 'cmp-objects';
    section.appendChild(el('h3', null, 'Data objects'));
    var box = el('table', 'cmp-figures');
    var head = el('tr');
    ['Object', 'Kind', 'Before', 'After', 'Change', ''].forEach(function (title) {
      head.appendChild(el('th', null, title));
    });
    box.appendChild(el('thead')).appendChild(head);
    var body = el('tbody');
    list.forEach(function (object) {
      var row = el('tr');
      var before = accesses(object.before);
      var name = el('th', null, String(object.label || object.name || ''));
      row.appendChild(name);
      row.appendChild(el('td', null, String(object.kind || '')));
      [text.group(before), text.group(accesses(object.after)), text.signed(object.change), text.percent(percentOf(before, object.change))].forEach(function (cell) {
        row.appendChild(el('td', 'num', cell));
      });
      body.appendChild(row);
    });
    box.appendChild(body);
    section.appendChild(box);
    return section;
  }

  Z.objectChanges = { table: table };
})(window.ZemloViewer);
