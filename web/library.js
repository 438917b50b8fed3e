// What the converter tells the page's worker (share/enable4/web/worker.js):
// each call hands its arguments to the handler the worker set on the module.
mergeInto(LibraryManager.library, {
  en4web_verdict: function (verdict, cause) {
    Module.en4Events.verdict(UTF8ToString(verdict), UTF8ToString(cause));
  },
  en4web_finding: function (offset, text) {
    Module.en4Events.finding(offset, UTF8ToString(text));
  },
  en4web_message: function (text) {
    Module.en4Events.message(UTF8ToString(text));
  },
  en4web_package_time: function (seconds) {
    Module.en4Events.packageTime(seconds);
  },
  en4web_member: function (name, stored) {
    Module.en4Events.member(UTF8ToString(name), stored !== 0);
  },
  en4web_body: function (begins) {
    Module.en4Events.body(begins !== 0);
  },
});
