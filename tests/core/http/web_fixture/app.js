export const x = "é";
