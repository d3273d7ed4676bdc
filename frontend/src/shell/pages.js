// The screens of the sidebar, in order, with the texts of their sidebar buttons and headers.
// Texts are English wording, shown through the text provider.

export const PAGE_GROUPS = ['Workspace', 'Monitor', 'Manage'];

export const PAGES = [
  { id: 'scan', label: 'Scan', icon: 'scan', description: 'Check drivers', group: 'Workspace', area: null },
  {
    id: 'updates', label: 'Updates', icon: 'download', description: 'Available packages', group: 'Workspace',
    area: 'Drivers and packages', title: 'Driver updates', summary: 'Review compatible updates and where they come from.',
  },
  {
    id: 'downloads', label: 'Downloads', icon: 'box', description: 'File library', group: 'Workspace',
    area: 'Drivers and packages', title: 'Downloads', summary: 'Inspect saved packages and manage their storage.',
  },
  {
    id: 'drivers', label: 'Devices', icon: 'devices', description: 'PC inventory', group: 'Monitor',
    area: 'This PC', title: 'Your drivers', summary: 'Inspect your hardware. Know exactly what’s installed.',
  },
  {
    id: 'diagnostics', label: 'Diagnostics', icon: 'monitor', description: 'Find problems', group: 'Monitor',
    area: 'This PC', title: 'Diagnostics', summary: 'Understand the device problem before changing a driver.',
  },
  {
    id: 'offline', label: 'Offline', icon: 'box', description: 'Transfer a kit', group: 'Manage',
    area: 'Maintenance', title: 'Offline driver kits', summary: 'Prepare verified driver packages for another PC.',
  },
  {
    id: 'recovery', label: 'Recovery', icon: 'shield', description: 'Recover drivers', group: 'Manage',
    area: 'Maintenance', title: 'Recovery', summary: 'Inspect recovery preparation and the outcome of driver changes.',
  },
  {
    id: 'activity', label: 'Activity', icon: 'history', description: 'Operation log', group: 'Manage',
    area: 'Maintenance', title: 'Activity', summary: 'A local record of scans, downloads, installations, and errors.',
  },
  {
    id: 'settings', label: 'Settings', icon: 'settings', description: 'App preferences', group: 'Manage',
    area: 'Configuration', title: 'Settings', summary: 'Your preferences, update sources, and application details.',
  },
];

export const pageById = (id) => PAGES.find((page) => page.id === id);
