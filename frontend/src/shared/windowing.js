// Long lists draw only the rows in view, plus a few on either side, so that a PC with hundreds of
// devices opens and filters as fast as one with a dozen. The list is as tall as all its rows; the
// rows that are not drawn above the drawn ones are stood in for by padding. The style sheet keeps
// the list's size and layout to itself (`contain`), so that drawing other rows lays out only the
// list, never the page around it.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

// Rows drawn beyond each edge of the view, so that a short scroll shows no gap.
export const OVERSCAN_ROWS = 8;
// Rows drawn before the list's place on the page is known, where the window's height is not.
export const FIRST_DRAWN_ROWS = 30;

// Before the list's place is known it is drawn as if it began at the window's top, with no rows
// beyond the window: that covers the view of a list that begins lower down without drawing rows
// that cannot be seen, and the first frame needs no layout of the page before its own. The rows
// beyond the view follow once that frame is painted, well before a scroll can need them.
const windowHeight = () => (typeof window === 'undefined' ? undefined : window.innerHeight);

// `offset` is how far the view's top lies below the list's top (negative while the list starts
// further down the page).
export function visibleRange({ offset, viewportHeight, rowHeight, count, overscan = OVERSCAN_ROWS }) {
  const first = Math.floor(Math.max(0, offset) / rowHeight);
  const last = Math.ceil(Math.max(0, offset + viewportHeight) / rowHeight);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.min(count, Math.max(start, last + overscan));
  return { start, end };
}

function scrollingAncestor(node) {
  for (let parent = node.parentElement; parent; parent = parent.parentElement) {
    const { overflowY } = getComputedStyle(parent);
    if (overflowY === 'auto' || overflowY === 'scroll') return parent;
  }
  return document.scrollingElement;
}

// Calls `measure` with the list and its scroller after the list's first frame is painted, on
// every scroll and resize, and again, before the next frame, whenever one of `inputs` changes.
// The first measurement waits for the paint: asking for the list's place any earlier makes the
// browser lay the page out once for the question and again for the rows it answers. The
// scroller is looked up once per list, for the same reason.
function useMeasuredList(measure, inputs) {
  const listRef = useRef(null);
  const scrollerRef = useRef({ list: null, scroller: null });
  const measureRef = useRef(measure);
  measureRef.current = measure;
  const [listener] = useState(() => () => {
    const { list, scroller } = scrollerRef.current;
    if (list) measureRef.current(list, scroller);
  });
  useEffect(() => {
    const list = listRef.current;
    if (!list) return undefined;
    const scroller = scrollingAncestor(list);
    scrollerRef.current = { list, scroller };
    scroller.addEventListener('scroll', listener, { passive: true });
    window.addEventListener('resize', listener);
    listener();
    return () => {
      scrollerRef.current = { list: null, scroller: null };
      scroller.removeEventListener('scroll', listener);
      window.removeEventListener('resize', listener);
    };
  }, []);
  // Before the first paint the scroller is not known yet and nothing is measured.
  useLayoutEffect(() => {
    listener();
  }, inputs);
  return listRef;
}

const viewOf = (list, scroller) => ({
  offset: scroller.getBoundingClientRect().top - list.getBoundingClientRect().top,
  viewportHeight: scroller.clientHeight,
});

export function useWindowedRows(count, rowHeight) {
  const [range, setRange] = useState(() => {
    const viewportHeight = windowHeight();
    return viewportHeight === undefined
      ? { start: 0, end: Math.min(count, FIRST_DRAWN_ROWS) }
      : visibleRange({ offset: 0, viewportHeight, rowHeight, count, overscan: 0 });
  });
  const listRef = useMeasuredList((list, scroller) => {
    const next = visibleRange({ ...viewOf(list, scroller), rowHeight, count });
    setRange((previous) => (previous.start === next.start && previous.end === next.end ? previous : next));
  }, [count, rowHeight]);
  const start = Math.min(range.start, count);
  const end = Math.min(range.end, count);
  return { listRef, start, end, before: start * rowHeight, height: count * rowHeight };
}

// The rows from `start` to `end` that lie in or near the view, for rows of differing heights;
// `tops` holds each row's top and, last, the list's full height.
export function visibleRangeByTops({ offset, viewportHeight, tops, overscan = OVERSCAN_ROWS }) {
  const count = tops.length - 1;
  const rowAt = (position) => {
    let low = 0;
    let high = count;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (tops[middle + 1] <= position) low = middle + 1;
      else high = middle;
    }
    return low;
  };
  const first = rowAt(Math.max(0, offset));
  const last = rowAt(Math.max(0, offset + viewportHeight)) + 1;
  const start = Math.min(count, Math.max(0, first - overscan));
  return { start, end: Math.min(count, Math.max(start, last + overscan)) };
}

// Rows of differing heights are drawn in larger steps: each redraw reaches STEPPED_OVERSCAN_ROWS
// beyond the view, so that a scroll redraws every few rows rather than in every other frame. A
// redraw is made ahead of need: once the drawn rows reach fewer than REDRAW_AHEAD_ROWS beyond the
// view, the rows are drawn again, and laid out, in the task after the frame being drawn, where
// they take time between two frames instead of making the next frame late. Only a view that has
// left the drawn rows (a jump, or a scroll faster than the redraws) redraws within its frame.
const STEPPED_OVERSCAN_ROWS = 16;
const REDRAW_AHEAD_ROWS = 8;

const covers = (drawn, wanted, count) => drawn.start <= wanted.start && drawn.end >= wanted.end && drawn.end <= count;

export function useWindowedHeights(heights) {
  const tops = useMemo(() => {
    const list = [0];
    for (const height of heights) list.push(list[list.length - 1] + height);
    return list;
  }, [heights]);
  const count = heights.length;
  const [range, setRange] = useState(() => {
    const viewportHeight = windowHeight();
    return viewportHeight === undefined
      ? { start: 0, end: Math.min(count, FIRST_DRAWN_ROWS) }
      : visibleRangeByTops({ offset: 0, viewportHeight, tops, overscan: 0 });
  });
  // The range last asked for, which the next render will draw; and the redraw waiting for the
  // task after the frame, with whether its rows are to be laid out at once.
  const drawnRef = useRef(range);
  const aheadRef = useRef({ timer: 0, layOut: false });
  const redraw = (view) => {
    const next = visibleRangeByTops({ ...view, tops, overscan: STEPPED_OVERSCAN_ROWS });
    const drawn = drawnRef.current;
    if (drawn.start === next.start && drawn.end === next.end) return false;
    drawnRef.current = next;
    setRange(next);
    return true;
  };
  // The waiting redraw uses the rows of the latest render, which may have changed since it waited.
  const redrawRef = useRef(redraw);
  redrawRef.current = redraw;
  const listRef = useMeasuredList((list, scroller) => {
    const view = viewOf(list, scroller);
    const drawn = drawnRef.current;
    if (covers(drawn, visibleRangeByTops({ ...view, tops, overscan: REDRAW_AHEAD_ROWS }), count)) return;
    if (!covers(drawn, visibleRangeByTops({ ...view, tops, overscan: 0 }), count)) {
      redraw(view);
      return;
    }
    const ahead = aheadRef.current;
    if (ahead.timer !== 0) return;
    ahead.timer = setTimeout(() => {
      ahead.timer = 0;
      if (list.isConnected) ahead.layOut = redrawRef.current(viewOf(list, scroller));
    }, 0);
  }, [tops]);
  useLayoutEffect(() => {
    if (!aheadRef.current.layOut) return;
    aheadRef.current.layOut = false;
    // Asking for the list's size lays the new rows out now, in this task between frames.
    listRef.current?.getBoundingClientRect();
  }, [range]);
  useEffect(() => () => clearTimeout(aheadRef.current.timer), []);
  const start = Math.min(range.start, count);
  const end = Math.min(range.end, count);
  return { listRef, start, end, before: tops[start], height: tops[count] };
}
