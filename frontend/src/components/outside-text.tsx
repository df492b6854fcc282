// Texts from a catalog or the service on the page: each isolated from its
// neighbours in a <bdi> element, its bidirectional controls removed.
import { Fragment } from 'react';
import { sentenceParts, withoutBidiControls } from '../bidi-text';

export function OutsideText({ text }: { text: unknown }) {
  return <bdi>{withoutBidiControls(text)}</bdi>;
}

// One of the launcher's own sentences with outside texts at "{0}", "{1}" …
export function Sentence({ template, values }: { template: string; values: readonly unknown[] }) {
  return (
    <>
      {sentenceParts(template).map((part, i) => (
        <Fragment key={i}>{typeof part === 'number' ? <OutsideText text={values[part]} /> : part}</Fragment>
      ))}
    </>
  );
}
