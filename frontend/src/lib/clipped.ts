// Text cut to one line (class "clip") can always be read whole: when it does
// not fit, hovering or focusing it shows its text as the element's title, and
// a tap or click on it (not on a link or control inside) opens it to its full
// length, which is how a phone, without hover, reads it. One listener each on
// the document covers every page's clipped cells, present and future.

/** Marks a title this module set, as opposed to one the page gave. */
const OWN = "data-clip-title";

/** Sets or clears the title of the clipped element `el` from its text. */
export function titleClipped(el: HTMLElement): void {
  if (el.hasAttribute("title") && !el.hasAttribute(OWN)) return;
  // A row the page reuses for another item keeps no stale title.
  if (el.scrollWidth > el.clientWidth) {
    el.title = (el.textContent ?? "").trim();
    el.setAttribute(OWN, "");
  } else if (el.hasAttribute(OWN)) {
    el.removeAttribute("title");
    el.removeAttribute(OWN);
  }
}

export function showClipped(doc: Document): void {
  const clipOf = (t: EventTarget | null) => (t instanceof Element ? (t.closest(".clip") as HTMLElement | null) : null);
  const fill = (e: Event) => {
    const el = clipOf(e.target);
    if (el) titleClipped(el);
  };
  doc.addEventListener("pointerover", fill, { passive: true });
  doc.addEventListener("focusin", fill);
  doc.addEventListener("click", (e) => {
    const t = e.target;
    if (!(t instanceof Element) || t.closest("a, button, input, select, textarea, label, summary")) return;
    const el = clipOf(t);
    if (!el) return;
    if (el.classList.contains("unclipped")) el.classList.remove("unclipped");
    else if (el.scrollWidth > el.clientWidth) el.classList.add("unclipped");
  });
}
