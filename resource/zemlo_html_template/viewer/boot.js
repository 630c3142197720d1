'use strict';
// Loads the block tree as early as possible.
//
// Over HTTP js/data.js is fetched and its object read with JSON.parse, which
// is many times faster than running a script of that size and has no limit
// on nesting. From the disk, fetching is forbidden: the page runs js/tree.js,
// which holds the same object as one JSON string for JSON.parse, and falls
// back to running js/data.js (reports without tree.js). A tree nested deeper
// than the script parser allows then fails, and the page says so and offers
// to open the file by hand. The figures of js/figures.js load beside it.
var ZemloViewer = window.ZemloViewer || (window.ZemloViewer = {});
(function (Z) {
  var DATA_FILE = 'js/data.js';

  // js/data.js is "var hmap_data = " followed by one JSON object and ";".
  function parseDataText(text) {
    var start = text.indexOf('{');
    var end = text.lastIndexOf('}');
    if (start < 0 || end < start) throw new Error('the file holds no block tree');
    var data = JSON.parse(text.slice(start, end + 1));
    if (!data || typeof data.root !== 'object' || data.root === null) throw new Error('the file holds no block tree');
    return data;
  }

  // js/tree.js assigns hmap_data_json; resolves to the data or null.
  function runTreeScript() {
    return new Promise(function (resolve) {
      var script = document.createElement('script');
      script.src = 'js/tree.js';
      script.onload = function () {
        var text = window.hmap_data_json;
        window.hmap_data_json = undefined;
        script.remove();
        try {
          var data = typeof text === 'string' ? JSON.parse(text) : null;
          resolve(data && typeof data.root === 'object' && data.root !== null ? { data: data } : null);
        } catch (error) {
          resolve(null);
        }
      };
      script.onerror = function () {
        script.remove();
        resolve(null);
      };
      document.head.appendChild(script);
    });
  }

  function runAsScript() {
    return new Promise(function (resolve) {
      // A parser that runs out of stack reports the error against the page,
      // not the file: take the first error seen while the file runs.
      var problem = null;
      function onError(event) {
        if (problem === null) problem = String((event.error && event.error.message) || event.message || 'script error');
      }
      window.addEventListener('error', onError);
      var script = document.createElement('script');
      script.src = DATA_FILE;
      script.onload = function () {
        window.removeEventListener('error', onError);
        var data = window.hmap_data;
        if (data && typeof data.root === 'object' && data.root !== null) resolve({ data: data });
        else if (problem) resolve({ problem: 'The browser could not run js/data.js (' + problem + ').' });
        else resolve({ problem: 'js/data.js does not define the block tree (hmap_data).' });
      };
      script.onerror = function () {
        window.removeEventListener('error', onError);
        resolve({ problem: 'js/data.js is missing next to index.html.' });
      };
      document.head.appendChild(script);
    });
  }

  function load() {
    if (location.protocol !== 'http:' && location.protocol !== 'https:') {
      return runTreeScript().then(function (result) {
        return result || runAsScript();
      });
    }
    return fetch(DATA_FILE)
      .then(function (response) {
        if (!response.ok) throw new Error('HTTP status ' + response.status);
        return response.text();
      })
      .then(function (text) {
        return { data: parseDataText(text) };
      })
      .catch(runAsScript);
  }

  // js/figures.js calls zemlo_figures with what the tool measured beyond the
  // tree: the run, and per block its figures, its place in the code and its
  // callstack. Resolves to that object, or null for reports without it.
  function loadFigures() {
    return new Promise(function (resolve) {
      var received = null;
      window.zemlo_figures = function (figures) {
        if (figures && typeof figures === 'object') received = figures;
      };
      var script = document.createElement('script');
      script.src = 'js/figures.js';
      function done() {
        script.remove();
        window.zemlo_figures = undefined;
        resolve(received);
      }
      script.onload = done;
      script.onerror = done;
      document.head.appendChild(script);
    });
  }

  Z.parseDataText = parseDataText;
  // Resolves to { data } or { problem: text for the user }.
  Z.dataLoaded = load();
  Z.figuresLoaded = loadFigures();
})(ZemloViewer);
