#!/usr/bin/env python3
"""How the desktop program's page reads, under Xvfb, against the test chat server: the face its
controls are drawn in, the screen-share dialog's promise, and casing and dates in both languages.

Runs the program as desktop_app.py does (same environment, same user-like input over DevTools)
with cases of its own. Exit 77 = skipped (no Xvfb tools).

Usage: desktop_look.py --program P --testserver T --tray-watcher W --output DIR
"""
import re
import subprocess
import sys

import desktop_app
from desktop_app import Suite, js
from cdp import wait_for

FALLBACK_FACE = "DejaVu Sans"

# Marks the first visible element matching `selector` whose own text is not empty, so DevTools
# can find it; answers its computed font-family, or null.
MARK_TEXT = """((selector, mark) => {
  const el = [...document.querySelectorAll(selector)].find(e => {
    const r = e.getBoundingClientRect();
    const own = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim() !== '');
    return r.width > 0 && r.height > 0 && own;
  });
  if (!el) return null;
  el.setAttribute(mark, '');
  return getComputedStyle(el).fontFamily;
})"""


def fc_family(pattern):
    done = subprocess.run(["fc-match", "-f", "%{family}", pattern], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 0, f"fc-match {pattern}: {done.stderr.strip()}"
    return done.stdout.split(",")[0]


class LookSuite(Suite):
    def platform_faces(self, selector):
        """The font faces the engine really drew the element's text with."""
        cdp = self.page.cdp
        root = cdp.call("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        node = cdp.call("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        assert node, f"no {selector}"
        fonts = cdp.call("CSS.getPlatformFontsForNode", {"nodeId": node})["fonts"]
        return sorted({f["familyName"] for f in fonts})

    def case_controls_use_the_page_face(self):
        assert fc_family(FALLBACK_FACE) == FALLBACK_FACE, f"{FALLBACK_FACE} is not installed"
        page = self.page
        page.click('nav [data-sunucu]')
        page.wait("!!document.querySelector('[data-panel=\"uyeler\"] .uye-grubu')", "the member list")
        page_face = page.eval(f"{MARK_TEXT}('.uye-grubu', 'data-yuz-metin')")
        # A button of no shared control style (those set their font themselves), or text inside one.
        plain = 'button:not([class*="pm-"])'
        control_face = page.eval(f"{MARK_TEXT}({js(plain + ', ' + plain + ' *')}, 'data-yuz-dugme')")
        assert page_face and FALLBACK_FACE in page_face, f"the page's stack {page_face!r} lacks {FALLBACK_FACE}"
        assert control_face == page_face, f"a button's stack {control_face!r} is not the page's {page_face!r}"
        cdp = page.cdp
        cdp.call("DOM.enable")
        cdp.call("CSS.enable")
        try:
            drawn_text = self.platform_faces("[data-yuz-metin]")
            drawn_button = self.platform_faces("[data-yuz-dugme]")
        finally:
            cdp.call("CSS.disable")
            cdp.call("DOM.disable")
        assert drawn_button == drawn_text, f"a button is drawn in {drawn_button}, the page's text in {drawn_text}"
        assert not any("Serif" in f for f in drawn_button), f"a button is drawn in a serif face: {drawn_button}"

    def case_screen_dialog_says_whole_screen(self):
        page = self.page
        page.click('nav [data-sunucu]')
        self.case_join_voice()
        page.click('[data-ekran-dugme]')
        dialog = 'dialog[data-pencere="yayin"]'
        page.wait(f"!!document.querySelector({js(dialog)})", "the screen-share dialog")
        said = page.eval(f"""(() => {{
          const d = document.querySelector({js(dialog)});
          return [d.querySelector('.pencere-aciklama').textContent,
                  d.querySelector('.yayin-ipucu p').textContent,
                  d.querySelector('[data-eylem="ekran-sec"]').textContent];
        }})()""")
        assert said == [
            "Birincil ekranının tamamı paylaşılır; tek bir pencere ya da başka bir ekran seçilemez.",
            "Seçim penceresi açılmaz: bilgisayarın sesi, ses sistemin izin verdiğinde ekranla birlikte"
            " kendiliğinden paylaşılır.",
            "Paylaşmaya başla",
        ], f"the dialog says {said!r}"
        page.press("Escape")
        page.wait(f"!document.querySelector({js(dialog)})", "the dialog to close")

    def joined_line(self):
        page = self.page
        page.click('nav [data-sunucu]')
        page.click('[data-panel="uyeler"] [data-uye][data-ben]')
        line = page.wait("(document.querySelector('.profil-karti .profil-bilgi') || {}).textContent",
                         "the profile card's joined line")
        page.press("Escape")
        return line

    def heading_as_drawn(self):
        """The direct-message heading as drawn (innerText applies the stylesheet's capitals)."""
        page = self.page
        page.click('.ana-dugme')
        return page.wait("(document.querySelector('.dm-basligi') || {}).innerText", "the home view")

    def case_turkish(self):
        page = self.page
        assert page.eval("document.documentElement.lang") == "tr"
        line = self.joined_line()
        assert re.fullmatch(r"Katıldı: \d\d\.\d\d\.\d{4}", line), f"the joined line reads {line!r}"
        assert self.heading_as_drawn() == "ÖZEL MESAJLAR"

    def case_english(self):
        page = self.page
        page.eval("localStorage.setItem('pelmaris-dil', 'en'); location.reload()")
        page.wait("document.readyState === 'complete' && !!document.querySelector('main[data-kullanici]')",
                  "the main shell after the reload", desktop_app.START_S)
        assert page.eval("document.documentElement.lang") == "en"
        line = self.joined_line()
        assert re.fullmatch(r"Joined \d\d/\d\d/\d{4}", line), f"the joined line reads {line!r}"
        assert self.heading_as_drawn() == "DIRECT MESSAGES"

    def run(self):
        return self.run_cases([
            ("log in through the form against --server-url", self.case_login_with_server_url, True),
            ("buttons are drawn in the page's face, which is installed", self.case_controls_use_the_page_face, False),
            ("Turkish: document language, capitals and the joined date", self.case_turkish, False),
            ("the screen-share dialog says the whole primary screen is shared",
             self.case_screen_dialog_says_whole_screen, False),
            ("English: document language, capitals and the joined date", self.case_english, False),
        ])


if __name__ == "__main__":
    sys.exit(desktop_app.main(LookSuite))
