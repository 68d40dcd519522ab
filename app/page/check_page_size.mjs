// Fails when the page that start-up assembles (the template with the picture and the font put in
// as base64) would be longer than the limit, in bytes, which bounds its characters too.
//
//   node check_page_size.mjs LIMIT TEMPLATE PICTURE FONT
import { statSync } from "node:fs";

const [limitText, template, picture, font] = process.argv.slice(2);
const limit = Number(limitText);
if (!Number.isSafeInteger(limit) || !font || process.argv.length !== 6) {
    process.stderr.write("usage: node check_page_size.mjs LIMIT TEMPLATE PICTURE FONT\n");
    process.exit(2);
}
const base64 = (path) => 4 * Math.ceil(statSync(path).size / 3);
const placeholders = "{{PSI}}".length + "{{FONT}}".length;
const size = statSync(template).size - placeholders + base64(picture) + base64(font);
if (size > limit) {
    process.stderr.write(`the assembled page would be ${size} bytes, more than the ${limit} allowed: ` +
                         `template ${statSync(template).size}, picture ${base64(picture)} and font ` +
                         `${base64(font)} as base64\n`);
    process.exit(1);
}
process.stdout.write(`the assembled page: ${size} bytes of at most ${limit}\n`);
