'use strict';
// One hit-map picture: enlarged without smoothing, with labelled axes, and a
// text readout of the cell under the pointer or the keyboard cursor, read from
// the picture's own pixels.
//
// Browsers refuse to hand out the pixels of an image that a page opened from
// the disk loaded from the disk (the canvas becomes "tainted"). Over HTTP the
// canvas works. From the disk, the user can choose the picture files once;
// pixels decoded from a chosen file are the page's own and can be read.
(function (Z) {
  var chosenFiles = new Map(); // file name -> File chosen by the user
  var blockedListeners = [];
  var readingBlocked = false;

  Z.pictureFiles = {
    add: function (files) {
      for (var k = 0; k < files.length; k++) chosenFiles.set(files[k].name, files[k]);
    },
    count: function () {
      return chosenFiles.size;
    },
    onBlocked: function (listener) {
      blockedListeners.push(listener);
      if (readingBlocked) listener();
    },
  };

  function noteBlocked() {
    if (readingBlocked) return;
    readingBlocked = true;
    blockedListeners.forEach(function (listener) {
      listener();
    });
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function pixelsOf(source, width, height) {
    var canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    var context = canvas.getContext('2d', { willReadFrequently: true });
    context.imageSmoothingEnabled = false;
    context.drawImage(source, 0, 0);
    return context.getImageData(0, 0, width, height).data;
  }

  // Integer enlargement where the picture is small, so every cell is a whole
  // number of screen pixels; tall combined pictures are squeezed vertically.
  function displaySize(width, height, maxHeight) {
    var box = 240;
    var sx = width <= box ? Math.max(1, Math.floor(box / width)) : box / width;
    var sy = sx;
    if (height * sy > maxHeight) sy = height <= maxHeight ? Math.max(1, Math.floor(maxHeight / height)) : maxHeight / height;
    return { width: Math.max(1, Math.round(width * sx)), height: Math.max(1, Math.round(height * sy)) };
  }

  function percent(value) {
    return (value * 100).toFixed(1) + ' %';
  }

  function describePixel(r, g, b, a) {
    if (a === 0) return 'not hit (counter 0)';
    if (g === 0 && b === 127) {
      if (r === 255) return "level 255 of 255: this picture's largest counter";
      return (
        'level ' + r + ' of 255: ' + percent(r / 255) + ' to ' + percent((r + 1) / 255) +
        " of this picture's largest counter"
      );
    }
    return 'colour (' + r + ', ' + g + ', ' + b + ')';
  }

  function placeholder(text) {
    var box = el('div', 'pic-missing', text);
    box.setAttribute('role', 'img');
    box.setAttribute('aria-label', text);
    return box;
  }

  function tick(axis, text, fraction) {
    var label = el('span', 'tick', text);
    if (axis === 'x') label.style.left = fraction * 100 + '%';
    else label.style.bottom = fraction * 100 + '%';
    return label;
  }

  // opts: fileName (in hmaps/), caption, note, xLabel, yLabel, yName (the
  // name of the vertical index in the readout), missingText, maxHeight.
  function createPicture(opts) {
    var figure = el('figure', 'pic');
    figure.appendChild(el('figcaption', null, opts.caption));
    if (opts.note) figure.appendChild(el('p', 'pic-note', opts.note));
    if (!opts.fileName) {
      figure.appendChild(placeholder(opts.missingText));
      figure.dataset.state = 'missing';
      return figure;
    }
    figure.dataset.state = 'loading';
    figure.dataset.file = opts.fileName;

    var plot = el('div', 'pic-plot');
    var yTitle = el('div', 'axis-title y-title', opts.yLabel);
    var yTicks = el('div', 'ticks y-ticks');
    var frame = el('div', 'pic-frame');
    var img = el('img', 'pic-img');
    var cursor = el('div', 'pic-cursor');
    var xTicks = el('div', 'ticks x-ticks');
    var xTitle = el('div', 'axis-title x-title', opts.xLabel);
    var readout = el('p', 'pic-readout', '');
    readout.setAttribute('aria-live', 'polite');
    var readoutId = 'readout-' + Math.random().toString(36).slice(2);
    readout.id = readoutId;
    cursor.hidden = true;
    // A provisional size lets lazy loading see which pictures are in view.
    frame.style.width = frame.style.height = '240px';
    img.alt = '';
    img.draggable = false;
    img.decoding = 'async';
    img.loading = 'lazy';
    frame.appendChild(img);
    frame.appendChild(cursor);
    plot.appendChild(yTitle);
    plot.appendChild(yTicks);
    plot.appendChild(frame);
    plot.appendChild(xTicks);
    plot.appendChild(xTitle);
    figure.appendChild(plot);
    figure.appendChild(readout);

    var state = { width: 0, height: 0, i: -1, j: -1, pixels: null, blocked: false, decoding: false };
    var hint = 'Point at the picture, or focus it and use the arrow keys, to read a cell.';

    function fail() {
      figure.replaceChild(placeholder(opts.missingText), plot);
      figure.removeChild(readout);
      figure.dataset.state = 'missing';
    }

    img.addEventListener('error', fail);
    img.addEventListener('load', function () {
      var width = img.naturalWidth;
      var height = img.naturalHeight;
      if (!width || !height) return fail();
      state.width = width;
      state.height = height;
      var size = displaySize(width, height, opts.maxHeight || 240);
      frame.style.width = size.width + 'px';
      frame.style.height = size.height + 'px';
      xTicks.style.width = size.width + 'px';
      yTicks.style.height = size.height + 'px';
      xTicks.appendChild(tick('x', '0', 0.5 / width));
      if (width > 2) xTicks.appendChild(tick('x', String((width - 1) >> 1), (((width - 1) >> 1) + 0.5) / width));
      if (width > 1) xTicks.appendChild(tick('x', String(width - 1), (width - 0.5) / width));
      yTicks.appendChild(tick('y', '0', 0.5 / height));
      if (height > 2) yTicks.appendChild(tick('y', String((height - 1) >> 1), (((height - 1) >> 1) + 0.5) / height));
      if (height > 1) yTicks.appendChild(tick('y', String(height - 1), (height - 0.5) / height));
      frame.tabIndex = 0;
      frame.setAttribute('role', 'img');
      frame.setAttribute(
        'aria-label',
        opts.caption + ': ' + width + ' × ' + height + ' cells. Arrow keys move between cells.'
      );
      frame.setAttribute('aria-describedby', readoutId);
      readout.textContent = hint;
      figure.dataset.state = 'loaded';
      figure.dataset.width = String(width);
      figure.dataset.height = String(height);
    });
    img.src = 'hmaps/' + encodeURIComponent(opts.fileName);

    function readPixels(then) {
      if (state.pixels) return then();
      if (!state.blocked) {
        try {
          state.pixels = pixelsOf(img, state.width, state.height);
          return then();
        } catch (error) {
          state.blocked = true;
          noteBlocked();
        }
      }
      var file = chosenFiles.get(opts.fileName);
      if (!file || state.decoding || typeof createImageBitmap !== 'function') return then();
      state.decoding = true;
      createImageBitmap(file)
        .then(function (bitmap) {
          if (bitmap.width === state.width && bitmap.height === state.height) {
            state.pixels = pixelsOf(bitmap, state.width, state.height);
          }
          bitmap.close();
        })
        .catch(function () {})
        .then(function () {
          state.decoding = false;
          then();
        });
    }

    function show(i, j) {
      state.i = i;
      state.j = j;
      var row = state.height - 1 - j;
      cursor.hidden = false;
      cursor.style.left = (i / state.width) * 100 + '%';
      cursor.style.top = (row / state.height) * 100 + '%';
      cursor.style.width = 100 / state.width + '%';
      cursor.style.height = 100 / state.height + '%';
      readPixels(function () {
        if (state.i !== i || state.j !== j) return;
        var where = 'i = ' + i + ', ' + opts.yName + ' = ' + j + ': ';
        if (state.pixels) {
          var at = (row * state.width + i) * 4;
          var p = state.pixels;
          readout.textContent = where + describePixel(p[at], p[at + 1], p[at + 2], p[at + 3]);
        } else {
          readout.textContent =
            where +
            'level not readable here: the browser does not let a page opened from the disk read its pictures. ' +
            'Serve the report over HTTP, or choose the picture files with "Read levels from picture files".';
        }
      });
    }

    function hide() {
      state.i = state.j = -1;
      cursor.hidden = true;
      readout.textContent = hint;
    }

    frame.addEventListener('mousemove', function (event) {
      if (!state.width) return;
      var rect = frame.getBoundingClientRect();
      var i = Math.floor(((event.clientX - rect.left) / rect.width) * state.width);
      var row = Math.floor(((event.clientY - rect.top) / rect.height) * state.height);
      i = Math.min(state.width - 1, Math.max(0, i));
      row = Math.min(state.height - 1, Math.max(0, row));
      var j = state.height - 1 - row;
      if (i !== state.i || j !== state.j) show(i, j);
    });
    frame.addEventListener('mouseleave', function () {
      if (document.activeElement !== frame) hide();
    });
    frame.addEventListener('focus', function () {
      if (state.width && state.i < 0) show(0, 0);
    });
    frame.addEventListener('blur', hide);
    frame.addEventListener('keydown', function (event) {
      if (!state.width) return;
      var step = event.shiftKey ? 8 : 1;
      var i = Math.max(0, state.i);
      var j = Math.max(0, state.j);
      if (event.key === 'ArrowLeft') i -= step;
      else if (event.key === 'ArrowRight') i += step;
      else if (event.key === 'ArrowUp') j += step;
      else if (event.key === 'ArrowDown') j -= step;
      else if (event.key === 'Home') i = j = 0;
      else return;
      event.preventDefault();
      show(Math.min(state.width - 1, Math.max(0, i)), Math.min(state.height - 1, Math.max(0, j)));
    });
    figure.refreshReadout = function () {
      if (state.i >= 0) show(state.i, state.j);
    };
    return figure;
  }

  Z.createPicture = createPicture;
  Z.describePixel = describePixel;
})(window.ZemloViewer);
