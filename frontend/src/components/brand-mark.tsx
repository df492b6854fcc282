// The product mark: a 3 by 3 grid of square cells in the brand colours.
const FILLS = [
  'var(--ink)', 'var(--kvn-green)', 'var(--kvn-green)',
  'var(--kvn-green)', 'var(--ink)', 'var(--kvn-blue)',
  '#e2e2e2', 'var(--kvn-blue)', 'var(--ink)',
];

export function BrandMark({ cell = 7, gap = 2 }: { cell?: number; gap?: number }) {
  const size = cell * 3 + gap * 2;
  return (
    <svg className="brand-mark" width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
      {FILLS.map((fill, i) => (
        <rect key={i} x={(i % 3) * (cell + gap)} y={Math.floor(i / 3) * (cell + gap)} width={cell} height={cell} fill={fill} />
      ))}
    </svg>
  );
}
