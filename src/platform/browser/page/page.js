// The page around the game: its settings from the server, the tap that lets it play sound, and the
// hidden field that brings up a phone's keyboard for the game's text fields.
"use strict";
(function () {
  var start = document.getElementById("start");
  var status = document.getElementById("status");
  var text = document.getElementById("text");
  var canvas = document.getElementById("canvas");

  function say(message) { status.textContent = message; }

  // Fetched beside the download of the game itself; the game starts once both are in.
  var settings = fetch("settings.json", { cache: "no-store" }).then(function (r) {
    if (!r.ok) throw new Error("settings.json: HTTP " + r.status);
    return r.text();
  });

  window.Module = {
    canvas: canvas,
    arguments: ["--settings", "/settings.json"],
    preRun: [function () {
      Module.addRunDependency("settings");
      settings.then(function (t) {
        Module.FS.writeFile("/settings.json", t);
        Module.removeRunDependency("settings");
      }, function (e) {
        say("เชื่อมต่อไม่ได้ Cannot reach the game's server (" + e.message + ")");
      });
    }],
    print: function (t) { console.log(t); },
    // Also kept for whoever looks at the page from outside (the browser tests).
    printErr: function (t) { console.warn(t); (window.tidewellConsole = window.tidewellConsole || []).push(t); },
    setStatus: function (t) { if (t) say(t); },
    monitorRunDependencies: function (left) { if (!left) say(""); },
    tidewellFirstFrame: function () {
      window.tidewellFirstFrameMs = performance.now();
      say("");
      // The stages' pictures and sounds, wanted only after login and the club, come now.
      var stage = document.createElement("script");
      stage.src = "tidewell-stage.js";
      document.body.appendChild(stage);
    },
    // The game's text field took or lost the keyboard focus.
    tidewellWantText: function (on, numeric) {
      if (!on) { text.blur(); return; }
      text.type = numeric ? "tel" : "text";
      text.inputMode = numeric ? "numeric" : "text";
      text.value = "";
      text.focus({ preventScroll: true });
    }
  };

  function type(t) { Module.ccall("tidewell_type", null, ["string"], [t]); }
  text.addEventListener("input", function () {
    if (text.value) type(text.value);
    text.value = "";
  });
  // The field's keys are the game's text alone: SDL, listening on the window, must not see them too.
  text.addEventListener("keydown", function (e) {
    e.stopPropagation();
    if (e.key === "Backspace") { type("\b"); e.preventDefault(); }
    if (e.key === "Enter") { type("\n"); e.preventDefault(); }
  });
  text.addEventListener("keypress", function (e) { e.stopPropagation(); });
  text.addEventListener("keyup", function (e) { e.stopPropagation(); });

  // Browsers let a page play sound only from a player's gesture: this tap is it.
  function begin(e) {
    e.preventDefault();
    start.style.display = "none";
    var ctx = Module.SDL2 && Module.SDL2.audioContext;
    if (ctx && ctx.state !== "running") ctx.resume();
    window.tidewellStarted = true;
  }
  start.addEventListener("touchend", begin);
  start.addEventListener("click", begin);
})();
