#include "page_bridge.h"

#include <utility>

#include "main_thread.h"

namespace quillpost::platform::linux_desktop {

namespace {

// Calls travel from the main world to kBridgeWorld and answers back as CustomEvents on the
// frame's own window whose detail is a JSON text: strings are the one kind of value both
// worlds see alike. The main world holds the promises; kBridgeWorld alone reaches the
// message handler and adds the document's address where page script cannot change it.
constexpr const char* kMainWorldScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__QUILLPOST_IPC__')) return;
  var REQUEST = 'quillpost-ipc:request';
  var ANSWER = 'quillpost-ipc:answer';
  var DRAG_ATTRIBUTE = 'data-quillpost-drag-region';
  var target = window;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent;
  var Bytes = Uint8Array;
  var isView = ArrayBuffer.isView;
  var OriginalArrayBuffer = ArrayBuffer;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var fromCharCode = String.fromCharCode;
  var encode64 = btoa;
  var decode64 = atob;
  var hasOwn = Object.prototype.hasOwnProperty;
  var pending = Object.create(null);
  var nextId = 1;

  function bytesToBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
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
    if (args === undefined) return { json: {} };
    if (args instanceof OriginalArrayBuffer) return { bytes: bytesToBase64(new Bytes(args)) };
    if (isView(args)) {
      return { bytes: bytesToBase64(new Bytes(args.buffer, args.byteOffset, args.byteLength)) };
    }
    return { json: args };
  }

  listen.call(target, ANSWER, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var message;
    try { message = parse(detail); } catch (e) { return; }
    if (!message || typeof message.id !== 'number') return;
    var entry = pending[message.id];
    if (!entry) return;
    delete pending[message.id];
    var answer = message.answer;
    if (!answer || typeof answer !== 'object') {
      entry.reject('the command gave no answer');
    } else if (hasOwn.call(answer, 'error')) {
      entry.reject(String(answer.error));
    } else if (hasOwn.call(answer, 'bytes')) {
      entry.resolve(base64ToBytes(answer.bytes));
    } else {
      entry.resolve(answer.value);
    }
  });

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var detail;
      try {
        detail = stringify({ id: id, name: String(name), payload: encodePayload(args) });
      } catch (e) {
        reject(String(e));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      dispatch.call(target, new Custom(REQUEST, { detail: detail }));
    });
  }

  Object.defineProperty(window, '__QUILLPOST_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false
  });

  listen.call(target, 'mousedown', function (event) {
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

constexpr const char* kIsolatedWorldScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quillpost;
  if (!handler) return;
  var REQUEST = 'quillpost-ipc:request';
  var ANSWER = 'quillpost-ipc:answer';

  function answer(id, text) {
    var detail = '{"id":' + id + ',"answer":' + text + '}';
    window.dispatchEvent(new CustomEvent(ANSWER, { detail: detail }));
  }

  window.addEventListener(REQUEST, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var call;
    try { call = JSON.parse(detail); } catch (e) { return; }
    if (!call || typeof call.id !== 'number' || !isFinite(call.id)) return;
    var id = call.id;
    var message = JSON.stringify({ url: String(location.href), call: detail });
    handler.postMessage(message).then(function (text) {
      answer(id, typeof text === 'string' ? text : 'null');
    }, function (error) {
      answer(id, JSON.stringify({ error: String(error && error.message || error) }));
    });
  });
})();
)JS";

}  // namespace

const char* main_world_bridge_script() {
  return kMainWorldScript;
}
const char* isolated_world_bridge_script() {
  return kIsolatedWorldScript;
}

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

BridgeReply::~BridgeReply() {
  // Both references belong to the event-loop thread; an unanswered reply is answered
  // "undefined" by WebKit when the last reference goes, which the page sees as no answer.
  auto* reply = reply_;
  auto* context = context_;
  auto release = [reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  if (on_event_loop_thread()) {
    release();
  } else {
    (void)post_closure(release);
  }
}

void BridgeReply::resolve(CommandAnswer answer) {
  if (answered_.exchange(true)) return;
  std::string encoded = encode_bridge_answer(answer);
  if (on_event_loop_thread()) {
    send(encoded);
    return;
  }
  (void)post_closure(
      [self = shared_from_this(), encoded = std::move(encoded)] { self->send(encoded); });
}

void BridgeReply::send(const std::string& encoded) {
  JSCValue* value = jsc_value_new_string(context_, encoded.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

}  // namespace quillpost::platform::linux_desktop
