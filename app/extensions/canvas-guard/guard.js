// Runs in the page before its own scripts: whatever the page reads back from
// a canvas (toDataURL, toBlob, getImageData) carries a slight, per-page noise,
// so the read-out no longer identifies the machine. The canvas on screen is
// left as it was drawn.
(function () {
  var seed = (Math.random() * 0xffffffff) >>> 0;
  function noise(i) {
    var x = (seed ^ Math.imul(i, 2654435761)) >>> 0;
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    return ((x >>> 0) % 3) - 1;  // -1, 0 or 1
  }
  function disturb(data) {
    for (var i = 0; i < data.length; i += 4) {
      if (data[i + 3] === 0) continue;
      data[i] = Math.min(255, Math.max(0, data[i] + noise(i)));
    }
  }
  var getImageData = CanvasRenderingContext2D.prototype.getImageData;
  CanvasRenderingContext2D.prototype.getImageData = function () {
    var image = getImageData.apply(this, arguments);
    disturb(image.data);
    return image;
  };
  // A copy of the canvas with the noise, for the encoders.
  function noisyCopy(canvas) {
    if (!canvas.width || !canvas.height) return canvas;
    var copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    var ctx = copy.getContext('2d');
    ctx.drawImage(canvas, 0, 0);
    var image = getImageData.call(ctx, 0, 0, copy.width, copy.height);
    disturb(image.data);
    ctx.putImageData(image, 0, 0);
    return copy;
  }
  var toDataURL = HTMLCanvasElement.prototype.toDataURL;
  HTMLCanvasElement.prototype.toDataURL = function () {
    return toDataURL.apply(noisyCopy(this), arguments);
  };
  var toBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.toBlob = function () {
    return toBlob.apply(noisyCopy(this), arguments);
  };
})();
