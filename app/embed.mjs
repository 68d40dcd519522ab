// Writes a C++ file that carries files' bytes inside the program:
//   node embed.mjs OUT.cpp function=path ...
// defines, in namespace qm, std::span<const unsigned char> function() for each file.
import { readFileSync, writeFileSync, renameSync } from "node:fs";

const [out, ...pairs] = process.argv.slice(2);
if (!out || pairs.length === 0) {
    console.error("usage: node embed.mjs OUT.cpp function=path ...");
    process.exit(2);
}
let text = "// Made by app/embed.mjs at build time.\n#include <span>\n\nnamespace qm {\n";
for (const pair of pairs) {
    const at = pair.indexOf("=");
    const name = pair.slice(0, at);
    const bytes = readFileSync(pair.slice(at + 1));
    text += `\nnamespace {\nalignas(16) const unsigned char ${name}Bytes[] = {\n`;
    for (let i = 0; i < bytes.length; i += 24) {
        text += Array.from(bytes.subarray(i, i + 24), (b) => String(b)).join(",") + ",\n";
    }
    text += `0};\n}  // namespace\n\nstd::span<const unsigned char> ${name}() {\n`;
    text += `    return {${name}Bytes, ${bytes.length}};\n}\n`;
}
text += "\n}  // namespace qm\n";
writeFileSync(out + ".partial", text);
renameSync(out + ".partial", out);
