// Outline icons of the frame, drawn on a 24-unit grid with the current text colour.

const PATHS = {
  scan: 'M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3M7 12h10',
  download: 'M12 4v11M7 10l5 5 5-5M5 19h14',
  box: 'M4 8l8-4 8 4v8l-8 4-8-4zM4 8l8 4 8-4M12 12v8',
  devices: 'M3 6h13v9H3zM7 19h5M9.5 15v4M18 9h3v10h-3z',
  monitor: 'M3 5h18v11H3zM8 20h8M12 16v4M7 11l3-3 2 2 4-4',
  shield: 'M12 3l7 3v6c0 4-3 7.5-7 9-4-1.5-7-5-7-9V6zM9 12l2 2 4-4',
  history: 'M4 12a8 8 0 1 0 2.3-5.7M4 4v4h4M12 8v4l3 2',
  settings: 'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM19 12l2-1-1-3-2.2.3-1.3-1.3L16.8 5 14 4l-1 2h-2l-1-2-2.8 1 .3 2.2L6.2 8.4 4 8l-1 3 2 1v0l-2 1 1 3 2.2-.3 1.3 1.3L7.2 19l2.8 1 1-2h2l1 2 2.8-1-.3-2.2 1.3-1.3L20 16l1-3z',
  refresh: 'M20 11a8 8 0 0 0-14.6-4.5M4 4v3h3M4 13a8 8 0 0 0 14.6 4.5M20 20v-3h-3',
  close: 'M6 6l12 12M18 6L6 18',
  minimize: 'M6 12h12',
  maximize: 'M6 6h12v12H6z',
  check: 'M5 12l5 5 9-10',
  network: 'M4 10a12 12 0 0 1 16 0M7 13.5a7.5 7.5 0 0 1 10 0M10 17a3 3 0 0 1 4 0M12 20h0',
  audio: 'M4 10v4h4l5 4V6l-5 4zM16.5 9a4 4 0 0 1 0 6M19 6.5a8 8 0 0 1 0 11',
  bluetooth: 'M7 7l10 10-5 4V3l5 4L7 17',
  chip: 'M7 7h10v10H7zM10 10h4v4h-4zM9 3v4M15 3v4M9 17v4M15 17v4M3 9h4M3 15h4M17 9h4M17 15h4',
  search: 'M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zM15.5 15.5L20 20',
  warning: 'M12 4l9 16H3zM12 10v4M12 17h0',
  chevron: 'M9 6l6 6-6 6',
  back: 'M15 6l-6 6 6 6',
};

export function Icon({ name, className = 'icon' }) {
  return (
    <svg class={className} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={PATHS[name]} />
    </svg>
  );
}
