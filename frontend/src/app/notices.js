import { SUPPORT_ADDRESS } from '../shell/product.js';

// Success notices that follow a user command's answer. A notice is either an English text, shown
// through the wording lookup, or a keyed text with values; numbers among the values are formatted
// for the language when shown. A notice with `beside` shows next to the control of that name,
// where the user pressed, rather than at the top of the page, which may be scrolled out of view.

const answerMessage = (answer) => (answer && typeof answer.message === 'string' ? { text: answer.message } : null);

const NOTICES = {
  stage_provider_pack: (answer) => ({ text: String(answer) }),
  stage_package: (answer) => ({ text: String(answer) }),
  open_companion: answerMessage,
  // False: no mail program took the link, so the product page opened instead.
  open_support: (answer) => ({
    key: answer === false ? 'workspace.settings.supportWeb' : 'workspace.settings.supportMail',
    values: { address: SUPPORT_ADDRESS },
    beside: 'support',
  }),
  export_diagnostics: (answer) => ({ key: 'app.notice.diagnosticsSaved', values: { path: String(answer) } }),
  export_offline_inventory: (answer) => ({ key: 'app.notice.deviceRequestSaved', values: { path: String(answer) } }),
  export_operation_report: (answer) => ({ key: 'app.notice.operationReportSaved', values: { path: String(answer) } }),
  discard_download: (answer) => ({
    text: answer === true ? 'The incomplete download or stored pack was removed.'
      : 'No incomplete download or stored pack remains for this package.',
  }),
  discard_all_downloads: (answer) => ({ key: 'app.notice.downloadsDiscarded', values: { count: Number(answer) } }),
  configure_schedule: answerMessage,
  refresh_catalog: answerMessage,
  import_catalog: answerMessage,
};

export function noticeForAnswer(command, answer) {
  const notice = NOTICES[command];
  return notice ? notice(answer) : null;
}
