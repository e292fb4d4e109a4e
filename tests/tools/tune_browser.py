#!/usr/bin/env python3
"""The tune page in headless Chromium, checked against the tool's commands.

Starts `lumo-eq tune` on a 36 s file with a 30 s excerpt from 3 s, loads the
page with its token and drives it only through its own controls: moves
sliders with the keyboard, picks the loudspeaker, gives a target file and
asks for the --gains line. Every figure the page shows or plays is compared
with what the commands print or write for the same input: the processed
audio with `lumo-eq process` on the excerpt cut as its own file (bit for
bit), the curve drawn with `lumo-eq response --csv -`, the fit's gains with
`lumo-eq fit`. Prints one line per check, the timings it measured, and
appends "<count> browser checks" to $LUMO_STAGE_REPORT.
"""
import argparse
import base64
import io
import json
import os
import re
import shutil
import struct
import tarfile
import subprocess
import sys
import tempfile
import time
import wave

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
EXCERPT_START_S, EXCERPT_S = 3, 30

passed = []
failed = []


def check(ok, what, detail=""):
    (passed if ok else failed).append(what)
    print(("ok   " if ok else "FAIL ") + what + (": " + detail if detail else ""), flush=True)


def run(tool, *args, cwd=None):
    r = subprocess.run([tool, *args], capture_output=True, text=True, cwd=cwd)
    if r.returncode != 0 and args[0] != "fit":
        raise RuntimeError("lumo-eq %s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr))
    return r


def wav_frames(data):
    with wave.open(io.BytesIO(data)) as w:
        return (w.getnchannels(), w.getsampwidth(), w.getframerate()), w.readframes(w.getnframes())


def make_input(tool, work):
    """A 36 s 16-bit stereo file: the demo programme six times over."""
    run(tool, "demo", "--out-dir", os.path.join(work, "demo"), "--quiet")
    with wave.open(os.path.join(work, "demo", "input.wav")) as w:
        params, frames = w.getparams(), w.readframes(w.getnframes())
    path = os.path.join(work, "input.wav")
    with wave.open(path, "wb") as w:
        w.setparams(params)
        w.writeframes(frames * 6)
    return path


def cut_excerpt(path, out):
    """The excerpt as its own file, cut here, independently of the tool."""
    with wave.open(path) as w:
        rate = w.getframerate()
        w.setpos(EXCERPT_START_S * rate)
        params, frames = w.getparams(), w.readframes(EXCERPT_S * rate)
    with wave.open(out, "wb") as w:
        w.setparams(params)
        w.writeframes(frames)


def browser(downloads):
    options = webdriver.ChromeOptions()
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1000"):
        options.add_argument(flag)
    profile = tempfile.mkdtemp(prefix="lumo-tune-chromium-")
    options.add_argument("--user-data-dir=" + profile)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options), profile


def wait_idle(driver, timeout=20):
    WebDriverWait(driver, timeout, poll_frequency=0.05).until(
        lambda d: d.execute_script("return window.lumoTune !== undefined && window.lumoTune.idle()"))


def gain_arg(gains):
    return ",".join(repr(float(g)) for g in gains)


def processed_matches(driver, tool, work, excerpt, gains, device, label):
    page_wav = base64.b64decode(driver.execute_script("return window.lumoTune.renderedWav()"))
    out = os.path.join(work, "process-%s.wav" % label)
    run(tool, "process", excerpt, out, "--gains", gain_arg(gains), "--device", device, "--quiet")
    with open(out, "rb") as f:
        want = f.read()
    (got_fmt, got), (want_fmt, want_frames) = wav_frames(page_wav), wav_frames(want)
    size = got_fmt[0] * got_fmt[1]
    differ = sum(1 for i in range(0, min(len(got), len(want_frames)), size)
                 if got[i:i + size] != want_frames[i:i + size]) if got != want_frames else 0
    if got == want_frames:
        detail = "whole file identical" if page_wav == want else "samples identical, header differs"
    else:
        detail = "%d of %d frames differ" % (differ + abs(len(got) - len(want_frames)) // size, len(want_frames) // size)
    check(got_fmt == want_fmt and got == want_frames,
          "the page's processed audio (%s) is bit-identical to lumo-eq process --device %s" % (label, device),
          "%d frames, %d channels of %d bytes at %d Hz; %s" % (len(got) // size, got_fmt[0], got_fmt[1], got_fmt[2],
                                                                detail))


def drawn_curve(driver):
    """The designed curve's path as (frequency, dB), from the SVG the page drew."""
    d = driver.execute_script("return window.lumoTune.curvePath()")
    view = driver.execute_script("return window.lumoTune.curveScale()")
    pts = [(float(x), float(y)) for x, y in re.findall(r"[ML](-?[\d.]+) (-?[\d.]+)", d)]
    f_min, f_max, left, right, top_px, bottom_px, top_db = (view[k] for k in
                                                            ("fMin", "fMax", "x0", "x1", "y0", "y1", "topDb"))
    out = []
    for x, y in pts:
        f = f_min * (f_max / f_min) ** ((x - left) / (right - left))
        db = top_db - (y - top_px) / (bottom_px - top_px) * 2 * top_db
        out.append((f, db))
    return d, out


def curve_matches(driver, tool, gains, device, label):
    """Every band centre of the drawn curve against `lumo-eq response`'s designed column."""
    _, points = drawn_curve(driver)
    csv = run(tool, "response", "--gains", gain_arg(gains), "--device", device, "--csv", "-").stdout.splitlines()
    designed = {}
    header = csv[0].split(",")
    for line in csv[1:]:
        row = dict(zip(header, line.split(",")))
        designed[float(row[header[0]])] = float(row["designed_db"])
    worst = 0.0
    for hz in (31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000):
        f, db = min(points, key=lambda p: abs(p[0] / hz - 1))
        ref = min(designed.items(), key=lambda kv: abs(kv[0] / hz - 1))[1]
        worst = max(worst, abs(db - ref))
    # A pixel of the plot is 0.12 dB at the default range; the path's points
    # are written to 0.01 px, so within 0.05 dB it is the same curve.
    check(worst < 0.05, "the drawn curve (%s) is lumo-eq response's designed curve at the band centres" % label,
          "largest difference %.3f dB" % worst)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--logs", required=True)
    ap.add_argument("--targets", required=True)
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(a.logs, exist_ok=True)

    source = make_input(tool, work)
    excerpt = os.path.join(work, "excerpt.wav")
    cut_excerpt(source, excerpt)
    server = subprocess.Popen([tool, "tune", os.path.basename(source), "--excerpt", "%d:%d" % (EXCERPT_START_S, EXCERPT_S)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=work)
    url = None
    for line in server.stdout:
        m = re.search(r"(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32})", line)
        if m:
            url = m.group(1)
            break
    if url is None:
        print("lumo-eq tune printed no address: " + server.stderr.read())
        return 1
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    driver, profile = browser(downloads)
    try:
        driver.get(url)
        wait_idle(driver)
        check("token" not in driver.current_url, "the token leaves the address bar", driver.current_url)

        before, _ = drawn_curve(driver)
        # The sliders moved by the keyboard, 0.1 dB a step, as a user can.
        moves = {0: 30, 5: 45, 8: -25}
        for band, steps in moves.items():
            driver.find_element(By.ID, "band%d" % band).send_keys(
                (Keys.ARROW_UP if steps > 0 else Keys.ARROW_DOWN) * abs(steps))
        wait_idle(driver)
        gains = driver.execute_script("return window.lumoTune.gains()")
        want = [0.0] * 10
        for band, steps in moves.items():
            want[band] = steps / 10
        check(gains == want, "the sliders set the gains", str(gains))
        after, _ = drawn_curve(driver)
        check(after != before, "the curve changed with the sliders")
        curve_matches(driver, tool, gains, "headphone", "headphone")
        processed_matches(driver, tool, work, excerpt, gains, "headphone", "headphone")

        Select(driver.find_element(By.ID, "device")).select_by_value("speaker")
        wait_idle(driver)
        off = [driver.execute_script(
            "const s = document.getElementById('band%d'); return [s.disabled, s.parentElement.querySelector('output').textContent]" % j)
            for j in range(3)]
        check(off[0] == [True, "off"] and off[1] == [True, "off"] and off[2][0] is False,
              "on the speaker the two lowest bands are off", str(off))
        speaker_path, _ = drawn_curve(driver)
        check(speaker_path != after, "the curve changed with the device")
        curve_matches(driver, tool, gains, "speaker", "speaker")
        processed_matches(driver, tool, work, excerpt, gains, "speaker", "speaker")
        Select(driver.find_element(By.ID, "device")).select_by_value("headphone")
        wait_idle(driver)

        # Listening: both excerpts decoded at their own rate, A and B at one position.
        driver.find_element(By.ID, "play").click()
        WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "play").text == "Stop")
        heard = driver.execute_script("return window.lumoTune.listening()")
        frames = EXCERPT_S * 48000
        check(heard["rate"] == 48000 and heard["originalFrames"] == frames and heard["processedFrames"] == frames
              and heard["levels"] == [0, 1], "Play starts B, both excerpts whole at 48 kHz", json.dumps(heard))
        time.sleep(0.3)
        driver.find_element(By.CSS_SELECTOR, "input[name=ab][value=a]").click()
        switched = driver.execute_script("return window.lumoTune.listening()")
        check(switched["levels"] == [1, 0] and switched["playing"] and switched["position"] >= heard["position"],
              "A switches to the original where it plays", json.dumps(switched))
        driver.find_element(By.CSS_SELECTOR, "input[name=ab][value=b]").click()
        driver.find_element(By.ID, "play").click()

        # The fit: the sliders take the gains lumo-eq fit prints.
        target = os.path.abspath(os.path.join(a.targets, "correction-a.txt"))
        fitted = run(tool, "fit", target)
        line = re.search(r"^\s*(--gains \S+)$", fitted.stdout, re.M).group(1)
        driver.find_element(By.ID, "target-file").send_keys(target)
        WebDriverWait(driver, 60).until(lambda d: "--gains" in d.find_element(By.ID, "fit-report").text)
        wait_idle(driver)
        page_gains = driver.execute_script("return window.lumoTune.gains()")
        # Each printed gain is the shortest text of a float: the same float.
        as_float = lambda v: struct.unpack("f", struct.pack("f", v))[0]
        cli_gains = [as_float(float(g)) for g in line.split()[1].split(",")]
        check([as_float(g) for g in page_gains] == cli_gains and all(as_float(g) == g for g in page_gains), "the fit's gains are lumo-eq fit's", line)
        driver.find_element(By.CSS_SELECTOR, "#export button[data-kind=gains]").click()
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "export-out").text.startswith("--gains"))
        exported = driver.find_element(By.ID, "export-out").text
        check(exported == line, "the --gains export is the fit's line", exported)
        processed_matches(driver, tool, work, excerpt, page_gains, "headphone", "fitted")
        driver.save_screenshot(os.path.join(a.logs, "tune-page.png"))

        # The LV2 preset download holds the files --write-preset writes for the same name.
        driver.find_element(By.CSS_SELECTOR, "#export button[data-kind=lv2]").click()
        tar_path = os.path.join(downloads, "lumo-eq-correction-a.preset.lv2.tar")
        WebDriverWait(driver, 20).until(lambda d: os.path.exists(tar_path))
        written = os.path.join(work, "presets")
        os.makedirs(written)
        run(tool, "fit", target, "--write-preset", "correction-a", "--preset-dir", written, "--quiet")
        with tarfile.open(tar_path) as tar:
            members = {m.name.rstrip("/"): (tar.extractfile(m).read() if m.isfile() else None) for m in tar.getmembers()}
        on_disk = {}
        for root, dirs, files in os.walk(written):
            rel = os.path.relpath(root, written)
            if rel != ".":
                on_disk[rel] = None
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    on_disk[os.path.join(rel, name)] = f.read()
        check(members == on_disk, "the LV2 preset download holds the bundle lumo-eq fit --write-preset writes",
              ", ".join(sorted(members)))

        # The PipeWire download is what --write-pipewire writes for the same fit.
        driver.find_element(By.CSS_SELECTOR, "#export button[data-kind=pipewire]").click()
        conf = os.path.join(downloads, "lumo-eq-correction-a.conf")
        WebDriverWait(driver, 20).until(lambda d: os.path.exists(conf) and os.path.getsize(conf) > 0)
        written_conf = os.path.join(work, "correction-a.conf")
        run(tool, "fit", target, "--write-pipewire", written_conf, "--quiet")
        with open(conf, "rb") as f, open(written_conf, "rb") as g:
            check(f.read() == g.read(), "the PipeWire download is the file lumo-eq fit --write-pipewire writes")

        # A measured curve with the target, then alone (towards flat), as fit --measured takes them.
        measured = os.path.abspath(os.path.join(a.targets, "measured-over-ear.txt"))
        for label, with_target in (("with the target", True), ("alone", False)):
            if not with_target:
                driver.find_element(By.ID, "clear-fit").click()
            driver.find_element(By.ID, "measured-file").send_keys(measured)
            driver.find_element(By.ID, "run-fit").click()
            WebDriverWait(driver, 60).until(lambda d: "--gains" in d.find_element(By.ID, "fit-report").text)
            wait_idle(driver)
            args = ["fit", "--measured", measured] + ([target] if with_target else [])
            line = re.search(r"^\s*(--gains \S+)$", run(tool, *args).stdout, re.M).group(1)
            shown = [l for l in driver.find_element(By.ID, "fit-report").text.splitlines() if l.startswith("--gains")]
            check(shown == [line], "a measured curve %s fits as lumo-eq fit --measured" % label, line)
            driver.find_element(By.ID, "clear-fit").click()

        # A file the fit refuses shows the lines the command prints.
        bad = os.path.join(work, "bad-target.txt")
        with open(bad, "w") as f:
            f.write("Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain banana dB Q 1\n")
        refused = run(tool, "fit", os.path.basename(bad), cwd=work).stderr.strip()
        driver.find_element(By.ID, "target-file").send_keys(bad)
        WebDriverWait(driver, 20).until(lambda d: "error" in d.find_element(By.ID, "fit-report").get_attribute("class"))
        shown = driver.find_element(By.ID, "fit-report").text.strip()
        check(shown == refused, "a refused target shows lumo-eq fit's error", shown)

        # Measured in this browser: the curve's round trip per change, the render of the 30 s excerpt.
        t = driver.execute_script("return window.lumoTune.timings()")
        curve = sorted(t["curveMs"])
        render = sorted(t["renderMs"])
        library = sorted(float(x) for x in t["serverMs"])
        draw = sorted(t["drawMs"])
        print("timing: curve update (request to redrawn SVG) median %.1f ms, largest %.1f ms over %d updates; "
              "drawing alone median %.1f ms" % (curve[len(curve) // 2], curve[-1], len(curve), draw[len(draw) // 2]))
        print("timing: render of the %d s stereo excerpt: server %.1f ms median (%.1f to %.1f), "
              "page round trip %.1f ms median over %d renders"
              % (EXCERPT_S, library[len(library) // 2], library[0], library[-1], render[len(render) // 2], len(render)))

        driver.find_element(By.ID, "quit").click()
        try:
            code = server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the page's Quit stops the server with exit 0", str(code))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        if server.poll() is None:
            server.kill()
            server.wait()

    report = os.environ.get("LUMO_STAGE_REPORT")
    if report:
        with open(report, "a") as f:
            f.write("%d browser checks\n" % (len(passed) + len(failed)))
    print("%d checks passed, %d failed%s" % (len(passed), len(failed), (": " + "; ".join(failed)) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
