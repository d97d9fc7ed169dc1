/*
 * Supplies the two user scripts that join a page's main world to the bridge world, and the native
 * reply object for one bridge call. Each script text is filled in once from constants shared with
 * the native side and handed out as a C string. A call reaches the native handler as a script
 * message. Its BridgeReply holds WebKit's reply and the JSC context until resolve, called from any
 * thread, encodes the answer. send then returns the answer on the event-loop thread, and the
 * isolated world relays it to the page's promise.
 */
#include "page_bridge.h"

#include <string>
#include <string_view>
#include <utility>

#include "main_thread.h"
#include "quillpost/platform/json.h"

namespace quillpost::platform::linux_desktop {

namespace {

// The page's main world and kBridgeWorld meet through two nodes outside the document, one
// held by each world: such a node keeps its listeners through document.open(), which drops
// those of the window and of every node in the document. At injection, before page script
// runs, each world announces its node on the window; the world that hears the other's answers
// on that node with its own. Calls then go to the bridge world's node and answers come back to
// the main world's node, as CustomEvents whose detail is a string (strings are the one kind of
// value both worlds see alike):
//   call:   "{id} {name as a JSON string}j{arguments as JSON}" or "...b{bytes as base64}"
//   answer: "{id} {answer as JSON}"
// The main world holds the promises; kBridgeWorld alone reaches the message handler. It puts
// its own view of the document's address, security origin and place (the window's top document
// or a frame) before the page's text, which it passes on untouched, so a call is encoded once in
// the page and read once natively.
constexpr const char* kMainWorldScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLPOST_IPC__')) return;
  var HELLO = 'quillpost-ipc:hello';
  var CONNECT = 'quillpost-ipc:connect';
  var REQUEST = 'quillpost-ipc:request';
  var ANSWER = 'quillpost-ipc:answer';
  var DIALOG = 'quillpost-ipc:dialog';
  var OPEN = 'quillpost-ipc:open';
  var DRAG_ATTRIBUTE = 'data-quillpost-drag-region';
  var PRINT_BARRIER = @PRINT_BARRIER@;
  // Taken before page script runs, and called without looking anything up again.
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  var listen = uncurry(EventTarget.prototype.addEventListener);
  var unlisten = uncurry(EventTarget.prototype.removeEventListener);
  var detailOf = uncurry(Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get);
  var relatedOf =
      uncurry(Object.getOwnPropertyDescriptor(FocusEvent.prototype, 'relatedTarget').get);
  var indexOf = uncurry(String.prototype.indexOf);
  var slice = uncurry(String.prototype.slice);
  var subarray = uncurry(Uint8Array.prototype.subarray);
  var Custom = CustomEvent;
  var Focus = FocusEvent;
  var Bytes = Uint8Array;
  var Pledge = Promise;
  var isView = ArrayBuffer.isView;
  var OriginalArrayBuffer = ArrayBuffer;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var fromCharCode = String.fromCharCode;
  var applyFunction = uncurry(Function.prototype.apply);
  var encode64 = btoa;
  var decode64 = atob;
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var pending = Object.create(null);
  var nextId = 1;
  var port = document.createElement('span');
  var bridge = null;

  function onHello(event) {
    var other = relatedOf(event);
    if (bridge || !other || other === port) return;
    bridge = other;
    unlisten(window, HELLO, onHello);
    dispatch(bridge, new Focus(CONNECT, { relatedTarget: port }));
  }
  listen(port, CONNECT, function (event) {
    if (bridge) return;
    bridge = relatedOf(event);
    unlisten(window, HELLO, onHello);
  });
  listen(window, HELLO, onHello);
  dispatch(window, new Focus(HELLO, { relatedTarget: port }));

  function bytesToBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += applyFunction(fromCharCode, null, subarray(bytes, i, i + 0x8000));
    }
    return encode64(text);
  }

  function base64ToBytes(text) {
    var raw = decode64(text);
    var bytes = new Bytes(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function encodePayload(args) {
    if (args instanceof OriginalArrayBuffer) return 'b' + bytesToBase64(new Bytes(args));
    if (isView(args)) {
      return 'b' + bytesToBase64(new Bytes(args.buffer, args.byteOffset, args.byteLength));
    }
    var json = args === undefined ? undefined : stringify(args);
    return 'j' + (json === undefined ? '{}' : json);
  }

  listen(port, ANSWER, function (event) {
    var detail = detailOf(event);
    if (typeof detail !== 'string') return;
    var space = indexOf(detail, ' ');
    var id = slice(detail, 0, space);
    var entry = space > 0 ? pending[id] : undefined;
    if (!entry) return;
    delete pending[id];
    var answer;
    try { answer = parse(slice(detail, space + 1)); } catch (e) { answer = null; }
    if (!answer || typeof answer !== 'object') {
      entry.reject('the command gave no answer');
    } else if (hasOwn(answer, 'error')) {
      entry.reject(toText(answer.error));
    } else if (hasOwn(answer, 'bytes')) {
      entry.resolve(base64ToBytes(answer.bytes));
    } else {
      entry.resolve(answer.value);
    }
  });

  function invoke(name, args) {
    return new Pledge(function (resolve, reject) {
      if (!bridge) {
        reject('the desktop bridge is not available in this document');
        return;
      }
      var call;
      try {
        call = stringify(toText(name)) + encodePayload(args);
      } catch (e) {
        reject(toText(e));
        return;
      }
      var id = nextId++;
      pending[id] = { resolve: resolve, reject: reject };
      dispatch(bridge, new Custom(REQUEST, { detail: id + ' ' + call }));
    });
  }

  Object.defineProperty(window, '__QUILLPOST_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false
  });

  // A dialog call tells the bridge world first, which sends the native side a notice with its
  // own view of the document; the dialog that follows at once is then known to be this
  // document's. Arguments become text before the notice, so no page code runs in between.
  var defineProperty = Object.defineProperty;
  function announce(kind, text) {
    if (bridge) dispatch(bridge, new Custom(DIALOG, { detail: kind + '\n' + text }));
  }
  function textOf(value) {
    return value === undefined ? '' : toText(value);
  }
  // The page's own confirm, before it is wrapped: the print wrapper's barrier (kPrintBarrier).
  var confirmInOrder = window.confirm;
  function wrapGlobal(name, wrap) {
    var original = window[name];
    if (typeof original !== 'function') return;
    defineProperty(window, name, {
      value: wrap(original), writable: true, configurable: true, enumerable: true
    });
  }
  wrapGlobal('alert', function (original) {
    return function alert(message) {
      var text = textOf(message);
      announce('alert', text);
      applyFunction(original, window, [text]);
    };
  });
  wrapGlobal('confirm', function (original) {
    return function confirm(message) {
      var text = textOf(message);
      announce('confirm', text);
      return applyFunction(original, window, [text]);
    };
  });
  wrapGlobal('prompt', function (original) {
    return function prompt(message, value) {
      var text = textOf(message);
      var initial = textOf(value);
      announce('prompt', text);
      return applyFunction(original, window, [text, initial]);
    };
  });
  wrapGlobal('print', function (original) {
    return function print() {
      announce('print', '');
      if (typeof confirmInOrder === 'function') {
        applyFunction(confirmInOrder, window, [PRINT_BARRIER]);
      }
      applyFunction(original, window, []);
    };
  });
  // window.open tells the bridge world the address first, so the new window it asks for is
  // known to be this document's.
  wrapGlobal('open', function (original) {
    return function open(url, target, features) {
      var address = url === undefined ? '' : toText(url);
      if (bridge) dispatch(bridge, new Custom(OPEN, { detail: address }));
      var args = [address];
      if (arguments.length > 1) args[1] = target;
      if (arguments.length > 2) args[2] = features;
      return applyFunction(original, window, args);
    };
  });

  listen(window, 'mousedown', function (event) {
    if (event.button !== 0) return;
    var element = event.target;
    if (!element || typeof element.hasAttribute !== 'function') return;
    if (!element.hasAttribute(DRAG_ATTRIBUTE)) return;
    var command = event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                     : 'plugin:window|start_dragging';
    invoke(command).catch(function () {});
  }, true);
})();
)JS";

// @LIMIT@ and @TOO_LARGE@ are filled in from bridge_message.h.
constexpr const char* kIsolatedWorldTemplate = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quillpost;
  var notices = handlers && handlers['quillpost-dialog'];
  var documents = handlers && handlers['quillpost-document'];
  if (!handler || !notices || !documents) return;
  var HELLO = 'quillpost-ipc:hello';
  var CONNECT = 'quillpost-ipc:connect';
  var REQUEST = 'quillpost-ipc:request';
  var ANSWER = 'quillpost-ipc:answer';
  var DIALOG = 'quillpost-ipc:dialog';
  var OPEN = 'quillpost-ipc:open';
  // Longer messages are refused here, before they leave the page's process; a length in
  // UTF-16 units never exceeds the length in UTF-8 bytes that the native side limits.
  var LIMIT = @LIMIT@;
  var TOO_LARGE = JSON.stringify({ error: @TOO_LARGE@ });
  var port = document.createElement('span');
  var page = null;

  function onHello(event) {
    var other = event.relatedTarget;
    if (page || !other || other === port) return;
    page = other;
    window.removeEventListener(HELLO, onHello);
    page.dispatchEvent(new FocusEvent(CONNECT, { relatedTarget: port }));
  }
  port.addEventListener(CONNECT, function (event) {
    if (page) return;
    page = event.relatedTarget;
    window.removeEventListener(HELLO, onHello);
  });
  window.addEventListener(HELLO, onHello);
  window.dispatchEvent(new FocusEvent(HELLO, { relatedTarget: port }));

  function caller() {
    return String(location.href) + '\n' + String(window.origin) + '\n' +
           (window.top === window ? 'top' : 'frame') + '\n';
  }
  // Every opaque origin reads "null"; a document notice names this document's own by its id,
  // so one sandboxed document's input is never another's.
  var documentId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  function documentCaller() {
    var origin = String(window.origin);
    if (origin === 'null') origin += ' ' + documentId;
    return String(location.href) + '\n' + origin + '\n' +
           (window.top === window ? 'top' : 'frame') + '\n';
  }

  // "{kind}\n{message}" from the main world's dialog wrappers, sent on with this document's
  // own address, origin and place. Only the dialog kinds: the document's comings and goings are
  // this world's own to tell.
  var DIALOG_KINDS = { alert: true, confirm: true, prompt: true, print: true };
  port.addEventListener(DIALOG, function (event) {
    var detail = event.detail;
    if (!page || typeof detail !== 'string') return;
    var newline = detail.indexOf('\n');
    if (newline < 0 || DIALOG_KINDS[detail.slice(0, newline)] !== true) return;
    notices.postMessage(caller() + detail).catch(function () {});
  });
  // The window keeps a list of its documents by an id that only this world knows: this one is
  // here from its start until it unloads, when its loads, its input and the dialogs they asked
  // for go too. Events the page dispatches itself are not the document's own.
  function tellPresence(kind) {
    notices.postMessage(caller() + kind + '\n' + documentId).catch(function () {});
  }
  tellPresence('here');
  window.addEventListener('pagehide', function (event) {
    if (!event.isTrusted) return;
    tellPresence('gone');
    documents.postMessage(documentCaller() + 'gone\n').catch(function () {});
  });
  window.addEventListener('pageshow', function (event) {
    if (event.isTrusted && event.persisted) tellPresence('here');
  });

  // WebKit asks whether a document may be left while that document's before-unload event runs,
  // which begins here (this world's listener was added first): the question that follows is
  // this document's.
  window.addEventListener('beforeunload', function (event) {
    if (!event.isTrusted) return;
    notices.postMessage(caller() + 'leave\n').catch(function () {});
  });

  // What this document asks for, and the user's input in it, told with its own address, origin
  // and place (asking_document.h).
  function tell(kind, detail) {
    documents.postMessage(documentCaller() + kind + '\n' + detail).catch(function () {});
  }
  function resolved(address) {
    try {
      return new URL(address, document.baseURI).href;
    } catch (e) {
      return '';
    }
  }
  // Escape and the keys that only modify others give the page no activation.
  var INERT_KEYS = {
    Escape: 1, Shift: 1, Control: 1, Alt: 1, AltGraph: 1, Meta: 1, OS: 1, Super: 1, Hyper: 1,
    Fn: 1, FnLock: 1, CapsLock: 1, NumLock: 1, ScrollLock: 1, Symbol: 1, SymbolLock: 1
  };
  function ancestors() {
    var list = location.ancestorOrigins;
    var out = '';
    for (var i = 0; list && i < list.length; i++) out += (i ? '\n' : '') + String(list[i]);
    return out;
  }
  function onInput(event) {
    if (!event.isTrusted) return;
    if (event.type === 'keydown' && INERT_KEYS[event.key] === 1) return;
    tell('input', ancestors());
  }
  ['pointerdown', 'mousedown', 'keydown', 'touchend'].forEach(function (type) {
    window.addEventListener(type, onInput, true);
  });
  // A link's click, the user's or a script's, follows it: its default action comes after.
  function onClick(event) {
    var node = event.composedPath()[0];
    var link = node && node.nodeType === 1 ? node.closest('a[href], area[href]') : null;
    if (link && typeof link.href === 'string') tell('follow', link.href);
  }
  window.addEventListener('click', onClick, true);
  window.addEventListener('auxclick', onClick, true);
  window.addEventListener('submit', function (event) {
    var form = event.target;
    if (form && typeof form.action === 'string') tell('submit', form.action);
  }, true);
  port.addEventListener(OPEN, function (event) {
    var detail = event.detail;
    if (!page || typeof detail !== 'string') return;
    var address = resolved(detail);
    if (address) tell('open', address);
  });
  // A frame element given an address loads it for this document.
  var FRAMES = { iframe: 'src', frame: 'src', embed: 'src', object: 'data' };
  function noteFrame(element) {
    var attribute = FRAMES[element.localName];
    if (typeof attribute !== 'string' || !element.hasAttribute(attribute)) return;
    var address = resolved(element.getAttribute(attribute));
    if (address) tell('frame', address);
  }
  new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      var record = records[i];
      if (record.type === 'attributes') {
        noteFrame(record.target);
        continue;
      }
      for (var j = 0; j < record.addedNodes.length; j++) {
        var node = record.addedNodes[j];
        if (node.nodeType !== 1) continue;
        noteFrame(node);
        var inner = node.querySelectorAll('iframe, frame, embed, object');
        for (var k = 0; k < inner.length; k++) noteFrame(inner[k]);
      }
    }
  }).observe(document, {
    childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'data']
  });

  function answer(id, text) {
    page.dispatchEvent(new CustomEvent(ANSWER, { detail: id + ' ' + text }));
  }

  port.addEventListener(REQUEST, function (event) {
    var detail = event.detail;
    if (!page || typeof detail !== 'string') return;
    var space = detail.slice(0, 24).indexOf(' ');
    if (space < 1) return;
    var id = detail.slice(0, space);
    var head = caller();
    if (head.length + detail.length - space - 1 > LIMIT) {
      answer(id, TOO_LARGE);
      return;
    }
    handler.postMessage(head + detail.slice(space + 1)).then(function (text) {
      answer(id, typeof text === 'string' ? text : 'null');
    }, function (error) {
      answer(id, JSON.stringify({ error: String(error && error.message || error) }));
    });
  });
})();
)JS";

// Only the first occurrence is replaced, and each placeholder appears once in its template. The
// placeholder must be present: when find gives npos, std::string::replace throws
// std::out_of_range.
std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
  return text;
}

}  // namespace

// The main-world script defines window.__QUILLPOST_IPC__.invoke, which numbers calls from 1 and
// keeps each promise under its id until the matching answer arrives. An ArrayBuffer or typed-array
// argument is sent as base64 in chunks of 0x8000 bytes, so 100000 bytes take four fromCharCode
// calls. Undefined arguments are sent as "j{}". A primary-button mousedown on an element that
// itself carries the drag attribute starts a drag, or toggles maximize on a second click.
const char* main_world_bridge_script() {
  // The barrier text is dumped as a JSON string, a quoted literal in the script. The print wrapper
  // passes it to the confirm captured before wrapping, between its "print" notice and the page's
  // original print. The function-local static is built once, on first call, and C++ makes that
  // first build safe across threads.
  static const std::string script =
      replaced(kMainWorldScript, "@PRINT_BARRIER@", Json(std::string(kPrintBarrier)).dump());
  // The pointer stays valid for the rest of the program, since the static string is never changed.
  return script.c_str();
}
// The isolated script stops at once unless all three message handlers (quillpost,
// quillpost-dialog, quillpost-document) exist. A request must have its id before a space within
// the first 24 characters, at index 1 or later. For the detail `7 "ping"j{}`, the id is "7" and 9
// characters follow. The script posts the caller header plus those 9 characters, or answers
// TOO_LARGE at once when their length exceeds LIMIT. A reply that is not a string is relayed as
// "null", which the main world rejects as no answer.
const char* isolated_world_bridge_script() {
  // The inner replacement runs first. LIMIT becomes a decimal number, and the refusal text becomes
  // a quoted JSON string that the script wraps as {"error": ...} with JSON.stringify.
  static const std::string script =
      replaced(replaced(kIsolatedWorldTemplate, "@LIMIT@", std::to_string(kMaxBridgeMessageBytes)),
               "@TOO_LARGE@", Json(std::string(kBridgeMessageTooLarge)).dump());
  return script.c_str();
}

// Takes references of its own to the reply and the context, so both stay usable after the message
// handler returns and until this object is destroyed.
BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

// The pointers are copied out because the closure may run after this object is gone.
BridgeReply::~BridgeReply() {
  // Both references belong to the event-loop thread; an unanswered reply is answered
  // "undefined" by WebKit when the last reference goes, which the page sees as no answer.
  auto* reply = reply_;
  auto* context = context_;
  auto release = [reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  // On the event-loop thread the references go at once; elsewhere the release is posted to the
  // loop.
  if (on_event_loop_thread()) {
    release();
  } else {
    (void)post_closure(release);
  }
}

// Only the first resolve sends anything; answered_ is set atomically, so a second call from
// another thread returns without encoding.
void BridgeReply::resolve(CommandAnswer answer) {
  if (answered_.exchange(true)) return;
  // The answer is encoded on the calling thread, so only the short send runs on the loop.
  std::string encoded = encode_bridge_answer(answer);
  // Off the loop thread, the posted closure holds a shared_ptr to this object, which therefore
  // must be owned by one. That keeps reply_ and context_ alive until send runs, so the final
  // release can also happen on the loop.
  if (on_event_loop_thread()) {
    send(encoded);
    return;
  }
  (void)post_closure(
      [self = shared_from_this(), encoded = std::move(encoded)] { self->send(encoded); });
}

// The encoded text becomes a JS string of the message's context, and it resolves the isolated
// world's postMessage promise. The main world then parses it. It rejects when the result is not an
// object or has an "error" member, decodes a "bytes" member from base64, and otherwise resolves
// with "value".
void BridgeReply::send(const std::string& encoded) {
  JSCValue* value = jsc_value_new_string(context_, encoded.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  // Drops this function's own reference to the value once it has been handed to the reply.
  g_object_unref(value);
}

}  // namespace quillpost::platform::linux_desktop
