// The page's elements, drawn from the state (state.js). render() is the only place that shows and hides
// them; the listing's rows are made anew only when the folder, the filter, the order or the grid change.
// Elements are built with createElement and textContent: no markup is ever parsed from data.

import { formatBytes } from './format.js';
import { layout, shownEntries } from './state.js';

const $ = (id) => document.getElementById(id);

const SORT_NAMES = { name: '名前', size: 'サイズ', time: '日時' };

const EMPTY = {
  root: 'この PC では公開しているフォルダがありません。PC の Sorvane の設定「ファイル転送に関する設定」の「公開フォルダ設定」でフォルダを追加してください(config.ini では [DOWNLOAD_SETTING] の SHARED_FOLDERS)。',
  folder: 'このフォルダは空です。',
  filter: '名前に絞り込みの文字を含む項目はありません。',
};

//   handlers: { entry(entry), crumb(index), thumbnail(entry, img) }
export function createView(handlers) {
  let drawn = null; // what the rows were made from
  let observer = null;

  function render(state) {
    const shown = layout(state);
    for (const [id, visible] of [
      ['pairing', shown.pairing], ['login', shown.login], ['retry', shown.retry], ['offer', shown.offer],
      ['message', shown.message], ['notice', shown.notice], ['browser', shown.browser], ['crumbs', shown.crumbs], ['tools', shown.tools],
      ['grid-toggle', shown.grid], ['transfer', shown.transfer], ['transfer-resume', shown.resume],
      ['transfer-cancel', shown.cancel], ['transfer-close', !shown.cancel], ['viewer', shown.viewer],
      ['menu-button', shown.menuButton], ['menu', shown.menu], ['unpair', shown.unpair], ['logout', shown.logout],
      ['confirm', shown.confirm], ['empty', shown.empty !== null],
    ]) {
      $(id).hidden = !visible;
    }
    $('message').textContent = state.message;
    $('notice').textContent = state.notice;
    $('menu-button').setAttribute('aria-expanded', String(shown.menu));
    $('empty').textContent = shown.empty ? EMPTY[shown.empty] : '';
    document.body.classList.toggle('covered', shown.viewer || shown.confirm);
    if (shown.confirm) {
      $('confirm-text').textContent = state.confirm.text;
      $('confirm-accept').textContent = state.confirm.accept;
    }
    renderTransfer(state);
    renderSort(state);
    if (shown.browser) renderList(state, shown.grid && state.grid);
    else drawn = null;
    if (!shown.browser) $('crumbs').replaceChildren();
  }

  function renderTransfer({ transfer }) {
    if (!transfer) return;
    $('transfer-name').textContent = transfer.name;
    $('transfer-state').textContent = transfer.text;
    $('transfer-bar').value = transfer.fraction;
    $('transfer').classList.toggle('done', transfer.phase === 'done');
  }

  function renderSort({ sort, grid }) {
    for (const button of document.querySelectorAll('[data-sort]')) {
      const active = button.dataset.sort === sort.key;
      button.setAttribute('aria-pressed', String(active));
      button.lastElementChild.textContent = active ? (sort.ascending ? '▲' : '▼') : '';
    }
    const direction = sort.key === 'name' ? (sort.ascending ? 'あ→ん' : 'ん→あ') : sort.key === 'size'
      ? (sort.ascending ? '小さい順' : '大きい順') : (sort.ascending ? '古い順' : '新しい順');
    $('sort-state').textContent = `並び順: ${SORT_NAMES[sort.key]}(${direction})`;
    $('grid-toggle').setAttribute('aria-pressed', String(grid));
  }

  function renderList(state, grid) {
    const from = { entries: state.entries, trail: state.trail, filter: state.filter, sort: state.sort, grid };
    if (drawn && Object.keys(from).every((key) => drawn[key] === from[key])) return;
    const newFolder = !drawn || drawn.entries !== state.entries;
    drawn = from;
    renderCrumbs(state.trail);
    if (observer) observer.disconnect();
    observer = grid && 'IntersectionObserver' in window
      ? new IntersectionObserver(seen, { rootMargin: '200px 0px' })
      : null;
    const list = $('entries');
    list.classList.toggle('grid', grid);
    list.replaceChildren(...shownEntries(state).map((entry) => row(entry, grid)));
    if (newFolder) window.scrollTo(0, 0);
  }

  // A thumbnail that comes into sight asks for its picture.
  function seen(records) {
    for (const record of records) {
      if (!record.isIntersecting) continue;
      observer.unobserve(record.target);
      handlers.thumbnail(record.target.sorvaneEntry, record.target);
    }
  }

  function row(entry, grid) {
    const item = document.createElement('li');
    item.className = entry.parent ? 'folder parent' : entry.folder ? 'folder' : 'file';
    if (grid && !entry.folder && /\.(jpe?g|png|gif|webp|bmp|avif)$/i.test(entry.name)) {
      item.classList.add('photo');
      const picture = document.createElement('img');
      picture.alt = '';
      picture.decoding = 'async';
      picture.loading = 'lazy';
      picture.sorvaneEntry = entry;
      if (observer) observer.observe(picture);
      else handlers.thumbnail(entry, picture);
      item.append(picture);
    }
    // The link holds the name alone; it covers the whole row (style.css), so the row is one target.
    const link = document.createElement('a');
    link.href = '#';
    link.textContent = entry.name;
    link.addEventListener('click', (event) => {
      event.preventDefault();
      handlers.entry(entry);
    });
    item.append(link);
    if (!entry.folder) {
      const meta = document.createElement('span');
      meta.className = 'meta';
      meta.textContent = `${formatBytes(entry.size)}  ${entry.time}`;
      item.append(meta);
    }
    return item;
  }

  function renderCrumbs(trail) {
    const parts = [];
    trail.forEach((folder, index) => {
      if (index) parts.push(' / ');
      if (index === trail.length - 1) {
        const here = document.createElement('span');
        here.textContent = folder.name;
        here.setAttribute('aria-current', 'location');
        parts.push(here);
        return;
      }
      const link = document.createElement('a');
      link.href = '#';
      link.textContent = folder.name;
      link.addEventListener('click', (event) => {
        event.preventDefault();
        handlers.crumb(index);
      });
      parts.push(link);
    });
    $('crumbs').replaceChildren(...parts);
    // Scrolled to the current folder once the frame is laid out: reading the width now would lay the
    // page out here, and again when the listing is drawn.
    requestAnimationFrame(() => { $('crumbs').scrollLeft = $('crumbs').scrollWidth; });
  }

  // The viewer's content: a picture, a player or a text.
  function showViewer(viewer, hasPrevious, hasNext) {
    let element;
    if (viewer.kind === 'text') {
      element = document.createElement('pre');
      element.textContent = viewer.text;
    } else {
      element = document.createElement(viewer.kind === 'image' ? 'img' : viewer.kind);
      if (viewer.kind === 'image') element.alt = viewer.entry.name;
      else element.controls = true;
      if (viewer.kind === 'video') element.playsInline = true;
      element.src = viewer.url;
    }
    $('viewer-name').textContent = viewer.entry.name;
    $('viewer-body').replaceChildren(element);
    $('viewer-previous').disabled = !hasPrevious;
    $('viewer-next').disabled = !hasNext;
  }

  // Stops what plays and lets go of its source.
  function clearViewer() {
    for (const media of $('viewer-body').querySelectorAll('video, audio')) {
      media.pause();
      media.removeAttribute('src');
      media.load();
    }
    $('viewer-body').replaceChildren();
  }

  return { render, renderTransfer, showViewer, clearViewer };
}
