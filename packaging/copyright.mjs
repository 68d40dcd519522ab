// Writes a Debian package's copyright file (machine-readable format 1.0) from the table of parts:
// for each PATH of the package, the parts its CARRIER carries, with their holders and licences;
// then each licence's text once, from packaging/debian/licences/.
//   node copyright.mjs COMPONENTS.tsv PATH=CARRIER...
import { readFileSync } from "node:fs";
import { readParts } from "./components.mjs";

const [table, ...files] = process.argv.slice(2);
const parts = readParts(table);
// Debian's short names where they differ from SPDX's.
const debianName = (spdx) => ({ MIT: "Expat" }[spdx] ?? spdx);
const ours = "2025 The Quillmere authors";
const field = (name, lines) => `${name}: ${lines[0]}${lines.slice(1).map((l) => `\n ${l}`).join("")}`;

const used = ["Quillmere"];
const stanzas = [field("Files", ["*"]) + "\n" + field("Copyright", [ours]) + "\nLicense: Quillmere"];
for (const file of files) {
    const [path, carrier] = file.split("=");
    const carried = parts.filter((p) => p.carrier === carrier && p.holders);
    if (!carried.length && !carrier.endsWith("-program")) throw new Error(`no part of ${carrier} names its holders`);
    const holders = carrier.endsWith("-program") ? [ours] : [];
    const licences = carrier.endsWith("-program") ? ["Quillmere"] : [];
    for (const part of carried) {
        holders.push(...part.holders.split("; ").map((h) => `${h} (${part.name.replace(/ \(.*\)$/, "")})`));
        for (const licence of part.licence.split(" AND ").map(debianName)) {
            if (!licences.includes(licence)) licences.push(licence);
            if (!used.includes(licence)) used.push(licence);
        }
    }
    stanzas.push(`${field("Files", [path])}\n${field("Copyright", holders)}\nLicense: ${licences.join(" and ")}`);
}
for (const licence of used) {
    const text = readFileSync(new URL(`debian/licences/${licence}`, import.meta.url), "utf8").replace(/\n+$/, "");
    stanzas.push(field("License", [licence, ...text.split("\n").map((l) => (l.trim() ? l : "."))]));
}
process.stdout.write(`Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quillmere
Comment: Made from the release's table of parts. The system libraries the programs use are
 not carried: the package's Depends names them.

${stanzas.join("\n\n")}
`);
