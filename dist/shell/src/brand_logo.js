// The product icon as an image address: the window icon's RGBA pixels drawn
// at their own size and taken as a PNG. Empty when there is no icon.
import { windowIcon } from './bridge.js';

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8ClampedArray(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export async function loadBrandLogo() {
  try {
    const icon = await windowIcon();
    const canvas = document.createElement('canvas');
    canvas.width = icon.width;
    canvas.height = icon.height;
    canvas.getContext('2d').putImageData(new ImageData(decodeBase64(icon.rgba), icon.width, icon.height), 0, 0);
    return canvas.toDataURL('image/png');
  } catch {
    return '';
  }
}
