"""The pages in the real program: the welcome page in the main window, and the exit window's page
(its own title bar with the product name, Cancel and the close button hiding the window).

The program runs as built, with its real backend. The exit window's web view is a second
WebDriver window handle of the same session; the X side (mapped or not, its size, what it shows)
is read with xdotool and ImageMagick's import.
"""

import contextlib
import os
import subprocess

import harness
from harness import PRODUCT, wait_until

EXIT_TITLE = "Confirm Exit"  # the exit window's X title; its page draws the product name itself

# Everything the welcome page shows that the real program could get wrong: its files from the
# embedded table (every picture decoded), the style sheet applied, the layout at 1280 px.
WELCOME_STATE = """
const texts = sel => [...document.querySelectorAll(sel)].map(e => e.textContent.trim());
const shown = sel => [...document.querySelectorAll(sel)]
    .filter(e => getComputedStyle(e).display !== 'none').map(e => e.textContent.trim());
const title = document.querySelector('.main-title');
return {
  title: title && title.textContent,
  titleColor: title && getComputedStyle(title).color,
  subtitle: texts('.main-subtitle'),
  connectTitle: texts('.connect-card .card-title'),
  miniTiles: shown('.connect-card .provider-mini-pill'),
  connectButtons: texts('.connect-card .card-actions button'),
  pills: document.querySelectorAll('.provider-slider .provider-pill').length,
  cards: texts('.bottom-cards-row .card-title-small'),
  sidebar: document.querySelectorAll('.sidebar').length,
  brokenImages: [...document.images].filter(i => !(i.complete && i.naturalWidth > 0))
      .map(i => i.getAttribute('src')),
  images: document.images.length,
};
"""

# Records, in the exit window's page, every command it sends from now on. The page's bridge hands
# each call to its relay as an event on the document, so a listener there sees every command.
RECORD_COMMANDS = """
window.__sent = [];
document.addEventListener('parcelo-bridge-call',
                          e => window.__sent.push(JSON.parse(e.detail).cmd));
window.__sameDocument = true;
"""


def close_request(window):
    """A close request through the window manager (openbox closes the active window on Alt+F4)."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True, timeout=10)


def press(browser, window, selector):
    """A real left click, through X, on the middle of a page element of `window`.

    WebDriver's own click waits for the page to paint after the click, which a window that the
    click hides never does."""
    rect = browser.execute("const r = document.querySelector(arguments[0])"
                           ".getBoundingClientRect();"
                           "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]",
                           selector)
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(rect[0]), str(rect[1]),
                    "click", "1"], check=True, timeout=10)


def pixels(window):
    """(width, height, RGB bytes) of what an X window shows."""
    out = subprocess.run(["/usr/bin/import", "-window", str(window), "-depth", "8", "ppm:-"],
                         capture_output=True, check=True, timeout=20).stdout
    # P6 header: magic, width, height, maximum, each followed by one white-space byte.
    fields, pos = [], 0
    while len(fields) < 4:
        while out[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not out[end:end + 1].isspace():
            end += 1
        fields.append(out[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, out[pos + 1:pos + 1 + width * height * 3]


def pixel(picture, x, y):
    width, _, data = picture
    i = (y * width + x) * 3
    return tuple(data[i:i + 3])


def share_near(picture, colour, tolerance=24):
    """The share of a picture's pixels within `tolerance` of `colour` in every channel."""
    _, _, data = picture
    count = sum(1 for i in range(0, len(data), 3)
                if all(abs(data[i + k] - colour[k]) <= tolerance for k in range(3)))
    return count / (len(data) // 3)


class Pages(harness.GuiTestCase):
    def start(self):
        browser = self.webdriver()
        wait_until(lambda: browser.execute("return !!document.querySelector('.welcome-page')"),
                   30, message="the welcome page")
        return browser

    def first_close_request(self, main):
        """Asks to close main until the hidden exit window exists; returns its X window ids.

        Right after start-up openbox may not act on the first Alt+F4 yet. Only a request that
        made no window is repeated: a repeat would show an existing window through the shell and
        hide a page that never asked to be shown."""
        def made():
            close_request(main)
            return wait_until(lambda: harness.find_windows(EXIT_TITLE, visible=False), 5, 0.1,
                              message="the exit window made")
        for _ in range(3):
            with contextlib.suppress(TimeoutError):
                return made()
        self.fail("closing main made no exit window")

    def test_welcome_page_shows_in_the_main_window(self):
        browser = self.start()
        self.assertTrue(browser.url().startswith("parcelo://localhost/index.html"), browser.url())
        def loaded():
            state = browser.execute(WELCOME_STATE)
            return state if state["images"] and not state["brokenImages"] else None
        try:
            state = wait_until(loaded, 15, message="the welcome page's pictures")
        except TimeoutError:
            self.fail("pictures not shown: %s" % browser.execute(WELCOME_STATE)["brokenImages"])
        self.assertEqual(state["title"], "Welcome to Gmail Backup Tool")
        self.assertEqual(state["titleColor"], "rgb(37, 99, 235)")  # the style sheet is applied
        self.assertEqual(state["subtitle"],
                         ["Backup and export your emails to various file formats with ease."])
        self.assertEqual(state["connectTitle"], ["Connect Your Account"])
        # At 1280 px the connect card shows ten tiles; Office365 waits for 1500 px.
        self.assertEqual(state["miniTiles"], ["Gmail", "Yahoo", "Aol", "Outlook", "Thunderbird",
                                              "Zoho", "iCloud", "Other", "HostGator", "GoDaddy"])
        # A fresh data folder holds no account, so only "Connect" is offered.
        self.assertEqual(state["connectButtons"], ["Connect"])
        self.assertEqual(state["pills"], 26)
        self.assertEqual(state["cards"], ["Prerequisites", "Backup Your Data in 4 Simple Steps",
                                          "Need Help?"])
        self.assertEqual(state["sidebar"], 0)

        # What the user sees, once WebKit has painted it: a white top bar, the blue of the title
        # and the buttons, and not a blank or black window.
        main = harness.find_windows(PRODUCT)[0]
        def painted():
            picture = pixels(main)
            return (picture[:2] == (1280, 800) and pixel(picture, 640, 20) == (255, 255, 255)
                    and share_near(picture, (0x25, 0x63, 0xeb)) > 0.002
                    and share_near(picture, (0, 0, 0), 8) < 0.5)
        try:
            wait_until(painted, 15, 0.25, message="the welcome page painted")
        finally:
            harness.screenshot(main, self.artifact("welcome.png"))

    def test_exit_window_shows_the_product_name_and_hides_again(self):
        browser = self.start()
        main_handle = browser._session("GET", "/window")
        main = harness.find_windows(PRODUCT)[0]
        exit_window = None

        # First the exit window is made, and its page shows it; then the same window is shown
        # again by the shell alone. Each round hides it from the page: Cancel, the close button.
        for round_, (button, selector) in enumerate((("Cancel", ".exit-dialog-btn-secondary"),
                                                     ("close", ".exit-dialog-close-btn"))):
            with self.subTest(button=button):
                if exit_window is None:
                    made = self.first_close_request(main)
                else:
                    close_request(main)
                shown = wait_until(lambda: harness.find_windows(EXIT_TITLE), 30,
                                   message="the exit window shown (by its page the first time)")
                if exit_window is None:
                    self.assertEqual(shown, made)
                self.assertEqual(len(shown), 1)
                if exit_window is None:
                    exit_window = shown[0]
                self.assertEqual(shown[0], exit_window)
                self.assertEqual(len(harness.find_windows(EXIT_TITLE, visible=False)), 1)
                self.assertEqual(harness.window_size(exit_window), (360, 140))
                self.assertEqual(harness.find_windows(PRODUCT), [main])

                handles = wait_until(
                    lambda: [h for h in browser._session("GET", "/window/handles")
                             if h != main_handle], 10, message="the exit window's web view")
                self.assertEqual(len(handles), 1)
                browser._session("POST", "/window", {"handle": handles[0]})
                self.assertTrue(browser.url().endswith("index.html#/exit-dialog"), browser.url())
                # The page's own title bar carries the product name.
                title = browser.find(".exit-dialog-title")
                self.assertEqual(browser.text(title), PRODUCT)
                self.assertEqual(browser.text(browser.find(".exit-dialog-message-text")),
                                 "Are you sure you want to exit?")
                if round_ == 0:
                    browser.execute(RECORD_COMMANDS)
                else:
                    # Shown again without a reload and without the page asking for it.
                    self.assertTrue(browser.execute("return window.__sameDocument === true"))
                    self.assertEqual(browser.execute("return window.__sent"), [])

                # The page draws the frame: grey title bar and border, the blue "OK", and
                # corners left unpainted (the window is transparent; import drops the alpha).
                def painted():
                    picture = pixels(exit_window)
                    return (pixel(picture, 180, 15) == (0xf0, 0xf0, 0xf0)
                            and pixel(picture, 180, 0) == (0x99, 0x99, 0x99)
                            and pixel(picture, 0, 0) == (0, 0, 0)
                            and share_near(picture, (0x00, 0x78, 0xd7), 8) > 0.01)
                try:
                    wait_until(painted, 15, 0.25, message="the exit window painted")
                finally:
                    harness.screenshot(exit_window, self.artifact("exit-%d.png" % round_))

                press(browser, exit_window, selector)
                wait_until(lambda: not harness.find_windows(EXIT_TITLE), 10,
                           message="the exit window hidden by " + button)
                self.assertEqual(browser.execute("return window.__sent"), ["close_exit_dialog"])
                browser.execute("window.__sent = []")
                # Hidden, not closed: the window and its page stay; main stays open.
                self.assertEqual(harness.find_windows(EXIT_TITLE, visible=False), [exit_window])
                self.assertEqual(harness.find_windows(PRODUCT), [main])
                browser._session("POST", "/window", {"handle": main_handle})


if __name__ == "__main__":
    import sys
    sys.exit(harness.main([sys.argv[0], "run", os.path.abspath(__file__)]))
