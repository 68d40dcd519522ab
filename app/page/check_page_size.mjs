// Fails when the bead picture is larger than its limit, or when the page that start-up assembles
// (the template with the picture and the font put in as base64) would be longer than its limit,
// in bytes, which bounds its characters too.
//
//   node check_page_size.mjs PAGE_LIMIT PICTURE_LIMIT TEMPLATE PICTURE FONT
import { statSync } from "node:fs";

const [pageText, pictureText, template, picture, font] = process.argv.slice(2);
const [pageLimit, pictureLimit] = [Number(pageText), Number(pictureText)];
if (!Number.isSafeInteger(pageLimit) || !Number.isSafeInteger(pictureLimit) || !font ||
    process.argv.length !== 7) {
    process.stderr.write("usage: node check_page_size.mjs PAGE_LIMIT PICTURE_LIMIT TEMPLATE PICTURE FONT\n");
    process.exit(2);
}
const pictureSize = statSync(picture).size;
if (pictureSize > pictureLimit) {
    process.stderr.write(`the bead picture is ${pictureSize} bytes, more than the ${pictureLimit} allowed\n`);
    process.exit(1);
}
const base64 = (path) => 4 * Math.ceil(statSync(path).size / 3);
const placeholders = "{{PSI}}".length + "{{FONT}}".length;
const size = statSync(template).size - placeholders + base64(picture) + base64(font);
if (size > pageLimit) {
    process.stderr.write(`the assembled page would be ${size} bytes, more than the ${pageLimit} allowed: ` +
                         `template ${statSync(template).size}, picture ${base64(picture)} and font ` +
                         `${base64(font)} as base64\n`);
    process.exit(1);
}
process.stdout.write(`the assembled page: ${size} bytes of at most ${pageLimit}; ` +
                     `the bead picture: ${pictureSize} bytes of at most ${pictureLimit}\n`);
