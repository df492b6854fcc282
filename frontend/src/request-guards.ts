// Two small rules the page's stores share. A busy guard lets one piece of
// work run at a time: a call while it runs is dropped, never queued (every
// guarded button). A latest-request ticket lets only the newest request
// apply its reply: asking again, or cancelling on unmount, makes every
// earlier ticket stale, so a late reply is dropped.
//
//   const busy = createBusyGuard((b) => set({ busy: b }));
//   await busy.run(async () => { ... });            // false when it was busy
//   const passes = createLatestRequest();
//   const current = passes.next();  ...await...  if (!current()) return;

export interface BusyGuard {
  readonly busy: boolean;
  // Runs `work` when idle and resolves true once it settled; resolves false
  // at once while busy. A failure of `work` passes to the caller.
  run(work: () => Promise<void>): Promise<boolean>;
}

export function createBusyGuard(onChange: (busy: boolean) => void = () => undefined): BusyGuard {
  let busy = false;
  return {
    get busy() {
      return busy;
    },
    async run(work) {
      if (busy) return false;
      busy = true;
      onChange(true);
      try {
        await work();
      } finally {
        busy = false;
        onChange(false);
      }
      return true;
    },
  };
}

export interface LatestRequest {
  // A ticket for a new request: true while no later next() or cancel() came.
  next(): () => boolean;
  // Makes every ticket handed out so far stale.
  cancel(): void;
}

export function createLatestRequest(): LatestRequest {
  let generation = 0;
  return {
    next() {
      generation += 1;
      const mine = generation;
      return () => mine === generation;
    },
    cancel() {
      generation += 1;
    },
  };
}
