// One published post. The body is plain text: its paragraphs are the runs between blank lines,
// and every piece of it reaches the page as text, never as markup.
import { Link } from '@inertiajs/react';
import Layout from '../components/Layout.jsx';
import PostMeta from '../components/PostMeta.jsx';
import { paragraphs } from '../components/format.js';

export default function Article({ post, body }) {
  return (
    <Layout>
      <article className="article">
        <header className="article__header">
          <p className="category" dir="auto">
            {post.category}
          </p>
          <h1 className="article__title" dir="auto">
            {post.title}
          </h1>
          <p className="article__excerpt" dir="auto">
            {post.excerpt}
          </p>
          <PostMeta post={post} />
        </header>
        {post.cover ? <img className="article__cover" src={post.cover} alt="" width="960" height="540" /> : null}
        <div className="article__body">
          {paragraphs(body).map((paragraph, index) => (
            <p key={index} dir="auto">
              {paragraph}
            </p>
          ))}
        </div>
      </article>
      <p className="back">
        <Link href="/">Back to the journal</Link>
      </p>
    </Layout>
  );
}
