// Devices of the sample PC that Windows reports a problem for, so that the web preview's
// Diagnostics page shows its device problem report: a disabled camera, a disconnected dock, a
// card reader that could not start and an HDMI output the driver stopped.
// [[identifier, name, class, manufacturer, driver version], { problem code, present }]
export const SAMPLE_PROBLEM_DEVICES = [
  [['camera', 'Integrated Camera', 'Camera', 'Sample Imaging', '10.0.26100.1'], { problemCode: 22, present: true }],
  [['dock-audio', 'USB Dock Audio', 'MEDIA', 'Sample Dock', '1.4.2.0'], { problemCode: 45, present: false }],
  [['card-reader', 'PCIe Card Reader', 'System', 'Realtek', '10.0.26100.21'], { problemCode: 10, present: true }],
  [['hdmi-audio', 'HDMI Audio Output', 'AudioEndpoint', 'NVIDIA', null], { problemCode: 43, present: true }],
];
