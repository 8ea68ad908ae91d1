// Stand-in workspace page script, loaded by index.html: shows the server
// health from /healthz and the projects from /api/state.
(function () {
  function text(id, value, cls) {
    var el = document.getElementById(id);
    el.textContent = value;
    if (cls) el.className = cls;
  }
  function item(list, value) {
    var li = document.createElement("li");
    li.textContent = value;
    document.getElementById(list).appendChild(li);
  }
  fetch("/healthz", { credentials: "same-origin" })
    .then(function (r) { return r.json(); })
    .then(function (h) {
      var ok = h.status === "ok";
      text("health", (ok ? "运行正常" : "部分后台任务已停止") + " · 版本 " + h.version, ok ? "ok" : "bad");
      Object.keys(h.workers || {}).forEach(function (name) {
        item("workers", name + "：" + (h.workers[name] ? "运行中" : "已停止"));
      });
    })
    .catch(function () { text("health", "无法连接服务", "bad"); });
  fetch("/api/state", { credentials: "same-origin" })
    .then(function (r) { return r.json().then(function (body) { return { status: r.status, body: body }; }); })
    .then(function (res) {
      if (res.body.error) { text("projects-note", res.body.error, "bad"); return; }
      var projects = res.body.projects || [];
      text("projects-note", projects.length ? "共 " + projects.length + " 个项目" : "还没有项目");
      projects.forEach(function (p) {
        item("projects", "#" + p.id + " " + p.name + (p.demo ? "（演示）" : ""));
      });
    })
    .catch(function () { text("projects-note", "无法读取项目列表", "bad"); });
})();
