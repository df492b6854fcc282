// An edition's wordmark: the bundled image for ZARO 24 to 27, a drawn
// wordmark for any other "ZARO" and two digits (and when an image fails),
// else the text as it is.
import { useState } from 'react';

const IMAGES = new Set(['zaro24', 'zaro25', 'zaro26', 'zaro27']);

export function gameLogoNames(game: string) {
  const compact = game.replace(/\s+/g, '');
  return {
    code: compact.toLowerCase(),
    display: compact.replace(/^(zaro)(?=\d)/i, '$1 ').toUpperCase(),
  };
}

export function GameLogo({ game, className = '' }: { game: string; className?: string }) {
  const [failed, setFailed] = useState(false);
  const { code, display } = gameLogoNames(game);
  const classes = `game-logo${className ? ` ${className}` : ''}`;
  if (IMAGES.has(code) && !failed)
    return <img className={classes} src={`/assets/game-versions/${code}.png`} alt={display} onError={() => setFailed(true)} />;
  if (/^zaro\d{2}$/.test(code))
    return (
      <svg className={classes} viewBox="0 0 150 40" role="img" aria-label={display}>
        <text x={8} y={38} fill="#fff" fontFamily="'Arial Black','Inter Variable',Arial,sans-serif" fontWeight={900}
          fontSize={50} textLength={138} lengthAdjust="spacingAndGlyphs" transform="skewX(-14)">
          {code.toUpperCase()}
        </text>
      </svg>
    );
  return <span className={className}>{game}</span>;
}
