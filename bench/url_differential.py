#!/usr/bin/env python3
"""Differential run of the program's URL parser against node's WHATWG `URL`.

Generates inputs by mutating addresses of the kinds the program sees (the hosted and accounts
origins, mailto:, blob:, loopback IPv4 and IPv6, IDN hosts, percent-encodings, odd ports,
backslashes, whitespace), parses each with BUILD_DIR/bench/quillpost_url_probe and with node,
and reports every input where the href or the origin differs, or only one side fails.

Usage: bench/url_differential.py BUILD_DIR [--count N] [--seed S] [--show K]
Exits 1 when a difference is found that is not one of the known places where node 20 lags the
URL Standard (listed in NODE_LAGS below).
"""

import argparse
import collections
import json
import os
import random
import re
import subprocess
import sys

PROBE = None  # the program's probe tool, set from the command line

NODE_PROBE = r"""
const readline = require('readline');
const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
rl.on('line', (line) => {
  const [input, base] = JSON.parse(line);
  let answer = null;
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    answer = [url.href, url.origin];
  } catch (e) {
    answer = null;
  }
  out.push(JSON.stringify(answer));
  if (out.length >= 4096) { process.stdout.write(out.join('\n') + '\n'); out.length = 0; }
});
rl.on('close', () => { if (out.length) process.stdout.write(out.join('\n') + '\n'); });
"""

# Addresses of the kinds the program meets, each with the base it is read against (None for
# an absolute parse).
SEEDS = [
    ("https://app.quillpost.com/", None),
    ("https://app.quillpost.com/mail/inbox?folder=Sent&page=2#message=1234", None),
    ("https://accounts.quillpost.com/signin?continue=https%3A%2F%2Fapp.quillpost.com%2F", None),
    ("https://accounts.quillpost.com:443/oauth/callback?code=abc&state=x%20y", None),
    ("HTTPS://APP.QUILLPOST.COM:443/Settings/", None),
    ("https://user:secret@app.quillpost.com/x", None),
    ("http://127.0.0.1:47810/index.html", None),
    ("http://127.0.0.2:47811/foreign.html?x=1", None),
    ("http://localhost/", None),
    ("http://0x7f.0.0.1/", None),
    ("http://2130706433:8080/", None),
    ("http://[::1]:47810/", None),
    ("http://[::ffff:127.0.0.1]/a", None),
    ("http://[2001:db8:0:0:1:0:0:1]/", None),
    ("http://[fe80::1%25lo]:47810/", None),
    ("http://127.1:47810/", None),
    ("https://app.quillpost.com:0443/", None),
    ("https://app.quillpost.com:/inbox", None),
    ("https://APP.quillpost.com./", None),
    ("mailto:someone@example.com", None),
    ("mailto:someone@example.com?subject=Hello%20there&body=Line%0D%0ATwo", None),
    ("MAILTO:?to=a@b.example&cc=c@d.example", None),
    ("mailto:%22Name%22%20%3Cx@y.example%3E", None),
    ("blob:https://app.quillpost.com/550e8400-e29b-41d4-a716-446655440000", None),
    ("blob:http://127.0.0.1:47810/7d444840-9dc0-11d1-b245-5ffdce74fad2", None),
    ("blob:null/abc", None),
    ("https://bücher.example/straße?q=é", None),
    ("https://xn--bcher-kva.example/", None),
    ("https://%e2%98%83/", None),
    ("https://日本語.jp/パス", None),
    ("https://faß.de/", None),
    ("https://app.quillpost.com%00.xn--ls8h.evil.example/", None),
    ("http://127.0.0.1%00é.evil.example:47810/", None),
    ("https://app.quillpost.com\\attachments\\1", None),
    ("  https://app.quillpost.com/\t\n ", None),
    ("quillpost://localhost/index.html", None),
    ("quillpost://localhost/settings.html?tab=appearance", None),
    ("file:///home/user/Downloads/report.pdf", None),
    ("data:text/html,<p>hi</p>", None),
    ("javascript:void(0)", None),
    ("about:blank", None),
    ("wss://app.quillpost.com/socket", None),
    ("ftp://files.example:2121/pub/", None),
    ("/mail/inbox", "https://app.quillpost.com/mail/"),
    ("../settings?x#y", "https://app.quillpost.com/mail/inbox"),
    ("//accounts.quillpost.com/signin", "https://app.quillpost.com/"),
    ("\\\\evil.example/x", "https://app.quillpost.com/"),
    ("?page=3", "https://app.quillpost.com/mail/inbox?page=2"),
    ("#top", "mailto:a@b.example"),
    ("settings.html", "quillpost://localhost/index.html"),
    ("https:evil.example", "https://app.quillpost.com/"),
]

# Fragments worth inserting: delimiters, whitespace and controls, percent-encodings, code
# points that IDNA maps, refuses or checks (joiners, bidi, fullwidth forms), and host forms.
PIECES = [
    "\0", "\t", "\n", "\r", " ", "\x01", "\x1f", "\x7f", "%", "%00", "%0", "%2e", "%2E", "%41",
    "%e2%98%83", "%ff", "%c3%a9", "%zz", "%25", "%2f", "%5c", "%3a", "%40", "%23", "%3f",
    "@", ":", "/", "//", "\\", "?", "#", "[", "]", ".", "..", "./", "../", "^", "|", "<", ">",
    "`", "{", "}", "'", '"', ";", "=", "&", "+", "-", "_", "~", "!", "$", "*", ",",
    "é", "ß", "ü", "☃", "💩", "\u200d", "\u200c", "\u00ad", "\ufeff", "\u0080", "\u009f",
    "\ufffd", "\u0301", "\u2028", "\uff0e", "\u3002", "\uff21", "\uff05", "\uff0f", "\u05d0",
    "\u0627", "\u0661", "\u0130", "\u2100", "\u00a0", "\u1680", "\u3000", "\ud7ff",
    "xn--", "xn--ls8h", "xn--n3h", "xn--a", "0x", "0", "00", "08", "255", "256", "4294967295",
    "4294967296", "1.2", ".0", "0x7f", "::", "::1", "ffff:", ":0", ":65535", ":65536", ":080",
    ":443", ":80", ":", ":99999999999", "localhost", "LOCALHOST", "app.quillpost.com",
    "evil.example", "user:pass@", "@@", "C:", "C|", "a-", "-a", "ab--c",
]

HOSTISH = [
    "app.quillpost.com", "accounts.quillpost.com", "127.0.0.1", "0x7f.1", "[::1]",
    "[::ffff:1.2.3.4]", "bücher.example", "xn--n3h", "%e2%98%83", "a.b.c.d.e", "1.2.3",
    "0300.0250.1.1", "evil.example", "localhost", "ExAmPle.COM.", "a" * 64 + ".example",
    "-lead.example", "trail-.example", "ab--cd.example", "\u05d0\u05d1.example",
    "a\u200db.example", "\u0661\u0662.example", "xn--a.example", "xn--.example", "x..y",
]


def mutate(rng, text):
    """One to four random edits of text."""
    for _ in range(rng.randint(1, 4)):
        kind = rng.random()
        pos = rng.randint(0, len(text))
        if kind < 0.45:
            text = text[:pos] + rng.choice(PIECES) + text[pos:]
        elif kind < 0.6 and text:
            end = min(len(text), pos + rng.randint(1, 4))
            text = text[:pos] + text[end:]
        elif kind < 0.7 and text:
            end = min(len(text), pos + rng.randint(1, 3))
            text = text[:pos] + rng.choice(PIECES) + text[end:]
        elif kind < 0.78 and pos < len(text):
            # Percent-encode one character as UTF-8.
            c = text[pos]
            encoded = "".join("%%%02X" % b for b in c.encode("utf-8", "surrogatepass"))
            text = text[:pos] + (encoded.lower() if rng.random() < 0.5 else encoded) + text[pos + 1 :]
        elif kind < 0.84:
            text = text.upper() if rng.random() < 0.5 else text.swapcase()
        elif kind < 0.92:
            # Replace the host, or what looks like it.
            start = text.find("//")
            if start >= 0:
                start += 2
                end = start
                while end < len(text) and text[end] not in "/?#\\":
                    end += 1
                text = text[:start] + rng.choice(HOSTISH) + text[end:]
            else:
                text = text[:pos] + rng.choice(HOSTISH) + text[pos:]
        else:
            # Repeat a slice.
            end = min(len(text), pos + rng.randint(1, 8))
            text = text[:end] + text[pos:end] + text[end:]
    return text


def generate(count, seed):
    rng = random.Random(seed)
    cases = []
    for input_, base in SEEDS:
        cases.append((input_, base))
    while len(cases) < count:
        input_, base = rng.choice(SEEDS)
        input_ = mutate(rng, input_)
        if base is not None and rng.random() < 0.2:
            base = mutate(rng, base)
        cases.append((input_, base))
    return cases[:count]


def run(command, cases):
    requests = "".join(json.dumps([i, b]) + "\n" for i, b in cases)
    result = subprocess.run(command, input=requests.encode("utf-8", "surrogatepass"),
                            stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode("utf-8").splitlines()
    if len(lines) != len(cases):
        sys.exit(f"{command[0]} answered {len(lines)} lines for {len(cases)} inputs")
    answers = [json.loads(line) for line in lines]
    for (input_, _), answer in zip(cases, answers):
        if isinstance(answer, dict) and "bad_request" in answer:
            sys.exit(f"{command[0]} could not read the input {json.dumps(input_)}: {answer}")
    return answers


def failed(answer):
    return answer is None or isinstance(answer, dict)


def opaque_base_relative(case, ours, node):
    """ada resolves a relative input that holds a "#" later on ("a#b") against a base with an
    opaque path ("mailto:a@b" gives "mailto:a@b/a#b"); the Standard fails it, since only an
    input that starts with "#" resolves against such a base."""
    _, base = case
    if base is None or not failed(ours) or failed(node):
        return False
    base = base.strip(C0_AND_SPACE).replace("\t", "").replace("\n", "").replace("\r", "")
    return ours["failure"] == "relative URL without a base" and OPAQUE_BASE.match(base) is not None


C0_AND_SPACE = "".join(chr(c) for c in range(0x21))
# A base whose scheme is not special and whose rest does not start with "/": an opaque path.
OPAQUE_BASE = re.compile(r"(?!(?:https?|wss?|ftp|file):)[a-zA-Z][a-zA-Z0-9+.-]*:(?![/])", re.I)


def bidi_rule(case, ours, node):
    """ada's CheckBidi misses some labels that break the bidi rule: left-to-right letters mixed
    with right-to-left ones or Arabic-Indic digits ("quillpost\u0627", "a\u0661"), or a label
    that starts with such a digit ("\u0661\u0662"). ICU refuses them, as browsers using it do."""
    return failed(ours) and not failed(node) and ours["failure"].endswith("(bidi rule)")


def blob_inner_lag(case, ours, node):
    """The origin of a blob: URL is that of the URL inside it; where our parser fails that URL
    for one of the lags above (the bidi rule, an unchecked xn-- label), ours is opaque and
    node's a tuple origin."""
    if failed(ours) or failed(node) or ours[0] != node[0] or ours[1] != "null":
        return False
    if not ours[0].startswith("blob:"):
        return False
    (inner,) = run([PROBE], [(ours[0][len("blob:"):], None)])
    return failed(inner) and (bidi_rule(case, inner, node) or ace_label_unchecked(case, inner, node))


def opaque_base_empty_query(case, ours, node):
    """A fragment resolved against an opaque-path base keeps the base's query, even an empty
    one ("mailto:a@b?" and "#x" give "mailto:a@b?#x"); node drops an empty query."""
    return (not failed(ours) and not failed(node) and ours[1] == node[1]
            and "?#" in ours[0] and ours[0].replace("?#", "#", 1) == node[0])


def caret_in_path(case, ours, node):
    """The path percent-encode set holds "^" now (the Web Platform Tests data expects "%5E");
    node 20 leaves it as it is."""
    return (not failed(ours) and not failed(node)
            and ours[0].replace("%5E", "^") == node[0].replace("%5E", "^")
            and ours[1] == node[1])


def ace_label_unchecked(case, ours, node):
    """ada lets some ASCII "xn--" labels through that are no valid Punycode ("xn---n3h") or
    decode to plain ASCII ("xn--bcher-"); UTS #46 fails them."""
    return (failed(ours) and not failed(node)
            and ours["failure"].endswith(("invalid domain (bad xn-- label)",
                                          "invalid domain (bad Punycode)")))


def opaque_path_space(case, ours, node):
    """A space just before "?" or "#" in an opaque path is now "%20" in the Standard; node 20
    keeps it literal."""
    return (not failed(ours) and not failed(node) and ours[1] == node[1]
            and ours[0].replace("%20?", " ?").replace("%20#", " #") == node[0])


def trailing_double_dot(case, ours, node):
    """A non-special URL whose path ends in ".." keeps an empty last segment ("sc://h/..",
    "sc://h/"); ada drops it."""
    return (not failed(ours) and not failed(node) and ours[1] == node[1]
            and ours[0].endswith("/") and ours[0][:-1] == node[0])


# Where node 20's URL (ada 2.9 in node 20.20) differs from the current URL Standard: (name, test). Each test
# takes the case and both answers and says whether the difference is that one.
NODE_LAGS = [
    ("node resolves against an opaque-path base", opaque_base_relative),
    ("node skips the IDNA bidi rule", bidi_rule),
    ("node leaves ^ unencoded in paths", caret_in_path),
    ("node lags as above inside blob:", blob_inner_lag),
    ("node drops an empty base query before a fragment", opaque_base_empty_query),
    ("node leaves xn-- labels unchecked", ace_label_unchecked),
    ("node keeps a space before ? or # in an opaque path", opaque_path_space),
    ("node drops the empty segment after a trailing .. in a non-special path",
     trailing_double_dot),
]


def classify(case, ours, node):
    for name, test in NODE_LAGS:
        if test(case, ours, node):
            return name
    if failed(ours) or failed(node):
        return "failure differs: " + ("ours fails" if failed(ours) else "node fails")
    if ours[0] != node[0]:
        return "href differs"
    return "origin differs"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=20261215)
    parser.add_argument("--show", type=int, default=5, help="examples shown per kind")
    args = parser.parse_args()

    global PROBE
    PROBE = os.path.join(args.build_dir, "bench", "quillpost_url_probe")
    cases = generate(args.count, args.seed)
    ours = run([PROBE], cases)
    theirs = run(["node", "-e", NODE_PROBE], cases)

    kinds = collections.OrderedDict()
    for case, a, b in zip(cases, ours, theirs):
        if a == b or (failed(a) and failed(b)):
            continue
        kinds.setdefault(classify(case, a, b), []).append((case, a, b))

    print(f"{len(cases)} inputs, {sum(len(v) for v in kinds.values())} differences")
    unexplained = 0
    for kind, items in kinds.items():
        lag = any(kind == name for name, _ in NODE_LAGS)
        if not lag:
            unexplained += len(items)
        print(f"\n{kind}: {len(items)}{' (node lags the Standard)' if lag else ''}")
        for (input_, base), a, b in items[: args.show]:
            print(f"  input {json.dumps(input_)} base {json.dumps(base)}")
            print(f"    ours {json.dumps(a)}")
            print(f"    node {json.dumps(b)}")
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
