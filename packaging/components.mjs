// Reads packaging/components.tsv: one object per part, with the columns its header names.
import { readFileSync } from "node:fs";

const columns = ["carrier", "origin", "package", "name", "licence", "holders", "notice", "terms"];

export function readParts(table) {
    return readFileSync(table, "utf8").split("\n")
        .filter((line) => line.trim() && !line.startsWith("#"))
        .map((line) => {
            const cells = line.split("\t");
            if (cells.length !== columns.length) throw new Error(`${table}: not ${columns.length} columns: ${line}`);
            return Object.fromEntries(columns.map((column, i) => [column, cells[i] === "-" ? "" : cells[i]]));
        });
}
