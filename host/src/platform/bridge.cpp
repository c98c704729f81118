// The page's side of the command bridge, shared by every platform: the page
// calls window.trazaliaHost.invoke(command, args, options); JSON arguments and
// raw byte bodies travel as a fetch POST to the application's own scheme
// (binary data never goes through the web view's message channel).
#include "platform.h"

namespace trazalia::host {

const std::string& bridgeScript() {
  static const std::string script = bridgeScriptFor(kAppOrigin);
  return script;
}

std::string bridgeScriptFor(const std::string& origin, bool encodeHeaders) {
  std::string script = R"JS((() => {
  if (window.top !== window || location.origin !== '@ORIGIN@') return;
  const invoke = async (command, args, options) => {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const headers = Object.assign({}, (options && options.headers) || {});
    if (@ENCODE@) {
      for (const k of Object.keys(headers)) headers[k] = encodeURIComponent(String(headers[k]));
    }
    headers['content-type'] = raw ? 'application/octet-stream' : 'application/json';
    let response;
    try {
      response = await fetch('/__invoke/' + encodeURIComponent(String(command)), {
        method: 'POST',
        headers,
        body: raw ? args : JSON.stringify(args === undefined ? {} : args),
      });
    } catch (err) {
      throw String(err && err.message ? err.message : err);
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get('content-type') || '';
    if (type.startsWith('application/json')) return response.json();
    return new Uint8Array(await response.arrayBuffer());
  };
  // Files dropped on the window: the Host serves each one under a one-time
  // address and the page gets an ordinary drop event carrying them.
  const dropFiles = async (list, x, y) => {
    const transfer = new DataTransfer();
    for (const f of list) {
      const r = await fetch(f.url);
      const blob = await r.blob();
      transfer.items.add(new File([blob], f.name, { type: f.type || blob.type || '' }));
    }
    const target = document.elementFromPoint(x, y) || document.body;
    const init = { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: transfer };
    target.dispatchEvent(new DragEvent('drop', init));
    return transfer.files.length;
  };
  Object.defineProperty(window, 'trazaliaHost', {
    value: Object.freeze({ invoke, dropFiles }),
    writable: false,
    configurable: false,
  });
})();)JS";
  // Origins are scheme://host[:port]: no quote can reach the script.
  script.replace(script.find("@ORIGIN@"), 8, origin);
  script.replace(script.find("@ENCODE@"), 8, encodeHeaders ? "true" : "false");
  return script;
}

}  // namespace trazalia::host
