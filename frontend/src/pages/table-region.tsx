// A career table's box, which scrolls sideways when the table is wider than
// the page. WebKitGTK does not put such a box in the Tab order by itself,
// and its content may hold nothing focusable: the box takes the focus (the
// arrow keys then scroll it) and carries a name to be announced by.
import type { ReactNode } from 'react';

export function TableRegion({ label, children }: { label: string; children: ReactNode }) {
  return <div className="career-table-wrap" role="region" tabIndex={0} aria-label={label}>{children}</div>;
}
