// The program's logo. The page shows it through logoDataUrl; the tray and
// icon images are rasterised from logoSvg at build time, so keep it plain
// SVG with no external references.

export const logoSvg =
  '<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512" fill="none">' +
  '<rect x="0" y="0" width="512" height="512" rx="120" ry="120" fill="#051B30"/>' +
  '<rect x="80" y="320" width="352" height="110" rx="35" ry="35" fill="#1E4A7C"/>' +
  '<rect x="120" y="350" width="48" height="48" rx="8" ry="8" fill="#00FF9F"/>' +
  '<rect x="190" y="350" width="48" height="48" rx="8" ry="8" fill="#00FF9F"/>' +
  '<rect x="260" y="350" width="48" height="48" rx="8" ry="8" fill="#00FF9F"/>' +
  '<rect x="330" y="345" width="54" height="54" rx="10" ry="10" fill="#00FF9F"/>' +
  '<rect x="335" y="350" width="44" height="44" rx="6" ry="6" fill="#051B30"/>' +
  '<rect x="335" y="350" width="44" height="44" rx="6" ry="6" fill="#00FF9F" opacity="0.25"/>' +
  '<text x="256" y="245" text-anchor="middle" font-family="Arial Black, sans-serif" font-weight="900"' +
  ' font-size="118" letter-spacing="-4" fill="#00FF9F" opacity="0.95">PV</text>' +
  '</svg>';

export const logoDataUrl = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(logoSvg);
