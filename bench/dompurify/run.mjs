// DOMPurify on jsdom over the sanitizer benchmark's inputs, configured with the display policy's
// allow-lists. Prints one JSON object: for each input, nanoseconds per sanitize call and bytes.
//   node run.mjs newsletter.html snippets.json
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { JSDOM } from "jsdom";
import createDOMPurify from "dompurify";

const window = new JSDOM("").window;
const DOMPurify = createDOMPurify(window);
const config = {
  ALLOWED_TAGS: ["a", "abbr", "acronym", "area", "article", "aside", "b", "bdi", "bdo", "blockquote", "br", "caption",
    "center", "cite", "code", "col", "colgroup", "data", "dd", "del", "details", "dfn", "div", "dl", "dt", "em",
    "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "i", "img", "ins",
    "kbd", "li", "map", "mark", "nav", "ol", "p", "pre", "q", "rp", "rt", "rtc", "ruby", "s", "samp", "small", "span",
    "strike", "strong", "sub", "summary", "sup", "table", "tbody", "td", "th", "thead", "time", "tr", "tt", "u", "ul",
    "var", "wbr", "font", "style"],
  ALLOWED_ATTR: ["lang", "title", "style", "class", "align", "valign", "width", "height", "bgcolor", "color", "border",
    "cellpadding", "cellspacing", "href", "hreflang", "dir", "cite", "char", "charoff", "span", "datetime", "size",
    "alt", "src", "start", "summary", "colspan", "headers", "rowspan", "scope"],
  ALLOWED_URI_REGEXP: /^(?:(?:https?|mailto|cid|data):|[^a-z]|[a-z+.\-]+(?:[^a-z+.\-:]|$))/i,
  FORCE_BODY: true,
};

function measure(inputs) {
  const bytes = inputs.reduce((n, s) => n + Buffer.byteLength(s), 0);
  for (let i = 0; i < 5; i++) for (const s of inputs) DOMPurify.sanitize(s, config);
  let rounds = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 1500000000n || rounds < 3) {
    for (const s of inputs) DOMPurify.sanitize(s, config);
    rounds++;
    elapsed = process.hrtime.bigint() - start;
  }
  return { ns_per_round: Number(elapsed) / rounds, bytes_per_round: bytes, calls_per_round: inputs.length, rounds };
}

const result = {};
for (const file of process.argv.slice(2)) {
  const text = readFileSync(file, "utf8");
  const inputs = file.endsWith(".json") ? JSON.parse(text) : [text];
  result[basename(file).replace(/\.[a-z]+$/, "")] = measure(inputs);
}
console.log(JSON.stringify(result));
