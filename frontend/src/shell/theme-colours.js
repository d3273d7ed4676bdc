// The colours of each theme, the one table that both the picker's swatches and the stylesheet's
// tokens come from (plugins/theme-tokens.js turns it into literal colours when the front-end is
// built). A dark theme gives three colours and takes the rest from the shared rules there; the
// light theme names each of its colours, and a sidebar of its own.

// The colours every dark theme shares.
export const DARK_SHARED = { warning: '#e7be82', danger: '#ffb4a9', success: '#64dcc4', accentInk: '#07050c' };

// Without a theme attribute the page takes this theme's colours.
export const FALLBACK_THEME = 'graphite_ember';

export const DARK_THEMES = {
  graphite_ember: { accent: '#ff6a3d', raised: '#1c1c22', canvas: '#121217' },
  violet: { accent: '#ff5c8a', raised: '#1b1230', canvas: '#10091f' },
  teal_depths: { accent: '#35e0c0', raised: '#0f2a2a', canvas: '#071a1a' },
  amber_dusk: { accent: '#ffb84d', raised: '#2a1d0f', canvas: '#1a1006' },
  crimson_steel: { accent: '#ff4d6d', raised: '#2a121a', canvas: '#1a0a0f' },
  ocean_blue: { accent: '#3d8bff', raised: '#0d1d33', canvas: '#050e1a' },
  forest_emerald: { accent: '#2ecc71', raised: '#0e2318', canvas: '#06140d' },
  royal_gold: { accent: '#e8b923', raised: '#251a05', canvas: '#170f02' },
  slate_mono: { accent: '#9aa5b1', raised: '#15181c', canvas: '#0b0d10' },
  indigo_night: { accent: '#8880ff', raised: '#131335', canvas: '#0a0a1f' },
  rose_quartz: { accent: '#ffafcb', raised: '#2a1620', canvas: '#1a0e14' },
  cyber_lime: { accent: '#b6ff3c', raised: '#122212', canvas: '#0a140a' },
  copper_forge: { accent: '#d5a37b', raised: '#202325', canvas: '#151718' },
  magenta_pulse: { accent: '#ff2fd0', raised: '#2a0f26', canvas: '#1a0817' },
};

export const LIGHT_THEMES = {
  plum_light: {
    colours: {
      canvas: '#f3f1f8', sidebar: '#faf8ff', surface: '#fff', surfaceHover: '#eee8fb', tableHead: '#ede8f6',
      line: '#dad4e5', lineStrong: '#b2a6c7', edge: '#85779e', text: '#26193d', textSecondary: '#504364',
      textMuted: '#655873', accent: '#5836ba', accentSoft: '#eee5ff', accentHover: '#442597', accentInk: '#fff',
      onAccent: '#fff', warning: '#78500e', danger: '#9c2144', success: '#1c6859', headerBg: '#eae2fb',
      headerInk: '#432384', headerTrim: '#d4c1f6',
    },
    // The light theme keeps a dark sidebar; its soft accent is derived like a dark theme's.
    sidebar: {
      sidebar: '#221633', text: '#f5edff', textMuted: '#c1b3d3', textSecondary: '#c1b3d3', accent: '#f8bba8',
      line: '#4b3a61', lineStrong: '#67557e', edge: '#8a78a3', surface: '#312341', surfaceHover: '#3d2c51',
    },
  },
};

export const themeAccent = (code) => (DARK_THEMES[code] ?? LIGHT_THEMES[code].colours).accent;
