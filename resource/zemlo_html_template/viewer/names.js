'use strict';
// Block names as the pages show them. The tool names a loop
//   loop <n> in <function> at <file>:<line> (<module>+0x<address>)
// The tree, the path and the lists show it without the module and address,
// which the detail pane gives in full; the rest is never cut: where a line
// is too short, its box wraps it or scrolls.
(function (Z) {
  var MODULE_ADDRESS = /^(.+?) \(([^()\s]+)\+0x([0-9a-fA-F]+)\)$/;
  var SOURCE_PLACE = /^(.+?)( at \S+:[0-9]+)$/;

  // { short, module, address } of a full name; module and address are null
  // when the name does not end in (<module>+0x<address>).
  function parse(name) {
    var found = MODULE_ADDRESS.exec(name);
    if (!found) return { short: name, module: null, address: null };
    return { short: found[1], module: found[2], address: '0x' + found[3].toLowerCase() };
  }

  function shortName(name) {
    return parse(name).short;
  }

  // A span (class `className`) that shows `text`: its head and its
  // " at <file>:<line>" tail, each whole.
  function label(text, className) {
    var span = document.createElement('span');
    span.className = className + ' name-split';
    var found = SOURCE_PLACE.exec(text);
    var head = document.createElement('span');
    head.className = 'name-head';
    head.textContent = found ? found[1] : text;
    span.appendChild(head);
    if (found) {
      var tail = document.createElement('span');
      tail.className = 'name-tail';
      tail.textContent = found[2];
      span.appendChild(tail);
    }
    return span;
  }

  Z.names = { parse: parse, short: shortName, label: label };

  // A new element of the pages: its tag, class and text (either may be left out).
  Z.el = function (tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
})(window.ZemloViewer);
